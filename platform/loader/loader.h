/*
 * Host-side module loader: opens the TARNIK module, runs its start-up, binds
 * its exports by ordinal or by name, and unloads it through WEP. A host that
 * links the library directly does not need it.
 */
#ifndef TARNIK_LOADER_H
#define TARNIK_LOADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LoadedModule LoadedModule;

/* Opens the module at path and runs its start-up. NULL when the file cannot
 * be opened as a module or its start-up refuses the load (the module is then
 * unloaded again). */
LoadedModule *LoaderOpen(const char *path);

/* The entry point exported at ordinal, or NULL when there is none. */
void *LoaderProcByOrdinal(LoadedModule *module, uint16_t ordinal);

/* The entry point exported under name (the exported, upper-case name), or
 * NULL when there is none. */
void *LoaderProcByName(LoadedModule *module, const char *name);

/* Calls the module's WEP once, unloads it and frees module. Returns WEP's
 * result. */
uint16_t LoaderClose(LoadedModule *module);

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_LOADER_H */
