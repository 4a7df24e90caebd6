/*
 * tarnik.h - fast substring search over texts in the caller's memory.
 *
 * A host prepares a pattern once with SetFindPattern, searches any number of
 * texts with the handle it gets back, and frees it with FreeFindPattern.
 * The library only reads the pattern and the texts, never beyond the region
 * it is handed, and keeps nothing between calls but the prepared patterns.
 *
 * Calling convention: TARNIK_API, the platform's standard convention for
 * library entries: __stdcall (the callee removes the arguments) on 32-bit
 * Windows, as hosts declaring WINAPI functions expect; the one C convention
 * everywhere else (on x86-64 Linux the System V AMD64 ABI, on 64-bit Windows
 * the x64 convention). Every function may be called from any thread.
 *
 * The module exports its functions under upper-case names at fixed ordinals
 * (the TARNIK_ORDINAL_* constants below). Host source uses the mixed-case
 * names declared here; the compiler binds each to its exported name.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef TARNIK_H
#define TARNIK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of one prepared pattern; 0 means none. */
typedef uint16_t HFIND;

/* Pointer to characters, as the searches hand results back. */
typedef char *LPSTR;

/* Ordinals of the exported functions; a host may bind by ordinal or name. */
enum {
    TARNIK_ORDINAL_WEP = 1,             /* WEP             */
    TARNIK_ORDINAL_SETFINDPATTERN = 2,  /* SetFindPattern  */
    TARNIK_ORDINAL_FIND = 3,            /* Find            */
    TARNIK_ORDINAL_FINDBACKWARD = 4,    /* FindBackward    */
    TARNIK_ORDINAL_FINDIC = 5,          /* FindIC          */
    TARNIK_ORDINAL_FINDBACKWARDIC = 6,  /* FindBackwardIC  */
    TARNIK_ORDINAL_FREEFINDPATTERN = 7, /* FreeFindPattern */
    TARNIK_ORDINAL_EXPORTEDSTUB = 8     /* ___EXPORTEDSTUB */
};

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define TARNIK_API __stdcall
#else
#define TARNIK_API
#endif

/*
 * Binds a declaration to its exported name, undecorated: no @n suffix for
 * __stdcall, only the target's own prefix for C names (an underscore on
 * 32-bit Windows, none on ELF). Other compilers bind through the import
 * library.
 */
#if defined(__GNUC__) || defined(__clang__)
#define TARNIK_STRINGIFY_(x) #x
#define TARNIK_STRINGIFY(x) TARNIK_STRINGIFY_(x)
#define TARNIK_EXPORTED_AS(name) __asm__(TARNIK_STRINGIFY(__USER_LABEL_PREFIX__) #name)
#else
#define TARNIK_EXPORTED_AS(name)
#endif

/*
 * Prepares lpszPattern, a zero-terminated string, for searching. Only its
 * first 256 bytes are used. Returns 0 when lpszPattern is null or no memory
 * is left (at most 65535 patterns are live at once).
 */
HFIND TARNIK_API SetFindPattern(const char *lpszPattern) TARNIK_EXPORTED_AS(SETFINDPATTERN);

/*
 * Releases a prepared pattern; the handle is invalid afterwards. Handle 0 and
 * a handle already released are ignored.
 */
void TARNIK_API FreeFindPattern(HFIND hfind) TARNIK_EXPORTED_AS(FREEFINDPATTERN);

/*
 * Forward searches: the address of the first byte of the leftmost occurrence
 * that lies wholly within the slen bytes from s, or NULL when there is none,
 * slen is 0 or negative, s is NULL or the handle is not live. FindIC ignores
 * the case of 'a' to 'z' (and only of those: bytes 0x80 to 0xFF match only
 * themselves). The empty pattern is found at s when slen > 0.
 */
LPSTR TARNIK_API Find(HFIND hfind, const char *s, int32_t slen) TARNIK_EXPORTED_AS(FIND);
LPSTR TARNIK_API FindIC(HFIND hfind, const char *s, int32_t slen) TARNIK_EXPORTED_AS(FINDIC);

/*
 * Backward searches over the slen bytes that END at s: the region is
 * s - (slen - 1) up to and including s. Returns the address of the FIRST
 * byte of the occurrence that lies wholly within the region and begins at
 * the highest address, or NULL as for the forward searches. The empty
 * pattern is found at s + 1, just past the region, when slen > 0; that
 * address is never read.
 */
LPSTR TARNIK_API FindBackward(HFIND hfind, const char *s, int32_t slen) TARNIK_EXPORTED_AS(FINDBACKWARD);
LPSTR TARNIK_API FindBackwardIC(HFIND hfind, const char *s, int32_t slen) TARNIK_EXPORTED_AS(FINDBACKWARDIC);

/* Called once before the module is unloaded; always returns 1. */
uint16_t TARNIK_API WEP(int16_t nParam) TARNIK_EXPORTED_AS(WEP);

/* Reserved entry; returns 0 and does nothing else. */
int16_t TARNIK_API ___EXPORTEDSTUB(void) TARNIK_EXPORTED_AS(___EXPORTEDSTUB);

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_H */
