// TARNIK.DLL as a Windows host sees it: LoadLibrary runs its start-up,
// GetProcAddress binds every export by ordinal and by name to the same
// entry, the searches work through those entries with the header's calling
// convention and leave the stack pointer where it was, FreeLibrary calls WEP.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "module_def.h"
#include "tarnik.h"

namespace {

// The entries as the header declares them: __stdcall on 32-bit Windows.
using SetFindPatternFn = HFIND(TARNIK_API*)(const char*);
using SearchFn = LPSTR(TARNIK_API*)(HFIND, const char*, std::int32_t);
using FreeFindPatternFn = void(TARNIK_API*)(HFIND);
using StubFn = std::int16_t(TARNIK_API*)();
using WepFn = std::uint16_t(TARNIK_API*)(std::int16_t);

// The stack pointer, read where the caller stands.
#if defined(__i386__)
#define READ_STACK_POINTER(sp) __asm__ volatile("movl %%esp, %0" : "=r"(sp) : : "memory")
#else
#define READ_STACK_POINTER(sp) __asm__ volatile("movq %%rsp, %0" : "=r"(sp) : : "memory")
#endif

// Calls fn and checks that the stack pointer is where it was before: a
// callee that does not remove its arguments as the caller assumes (a
// convention mismatch) leaves it moved.
template <class Fn, class... Args>
auto CallKeepingTheStack(Fn fn, Args... args) {
  std::uintptr_t before = 0, after = 0;
  READ_STACK_POINTER(before);
  if constexpr (std::is_void_v<decltype(fn(args...))>) {
    fn(args...);
    READ_STACK_POINTER(after);
    EXPECT_EQ(before, after) << "the stack pointer moved across the call";
  } else {
    const auto result = fn(args...);
    READ_STACK_POINTER(after);
    EXPECT_EQ(before, after) << "the stack pointer moved across the call";
    return result;
  }
}

FARPROC ByOrdinal(HMODULE module, WORD ordinal) {
  return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

class LoadedDll : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(TARNIK_MODULE_PATH);
    ASSERT_NE(module_, nullptr) << "LoadLibrary failed: " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) {
      EXPECT_TRUE(FreeLibrary(module_));
    }
  }
  // The export at ordinal, bound by ordinal or by its name in the .def.
  template <class Fn>
  Fn Bind(WORD ordinal, bool byName = false) {
    const char* name = nullptr;
#define NAME_OF(o, exported) \
  if (ordinal == (o)) name = #exported;
    MODULE_DEF_EXPORTS(NAME_OF)
#undef NAME_OF
    const FARPROC entry = byName ? GetProcAddress(module_, name) : ByOrdinal(module_, ordinal);
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(entry));
  }

  HMODULE module_ = nullptr;
};

TEST_F(LoadedDll, OrdinalsAndNamesReachTheSameEntries) {
  std::size_t rows = 0;
#define CHECK_EXPORT(ordinal, name)                                                   \
  {                                                                                   \
    ++rows;                                                                           \
    const FARPROC byOrdinal = ByOrdinal(module_, ordinal);                            \
    EXPECT_NE(byOrdinal, nullptr) << #name;                                           \
    EXPECT_EQ(byOrdinal, GetProcAddress(module_, #name)) << #name;                    \
  }
  MODULE_DEF_EXPORTS(CHECK_EXPORT)
#undef CHECK_EXPORT
  EXPECT_EQ(rows, 8u);
  EXPECT_EQ(ByOrdinal(module_, 9), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "Find"), nullptr) << "source names are not exported";
  EXPECT_EQ(GetProcAddress(module_, "LibMain"), nullptr);
  EXPECT_EQ(ByOrdinal(module_, TARNIK_ORDINAL_FIND), GetProcAddress(module_, "FIND"));
  EXPECT_EQ(ByOrdinal(module_, TARNIK_ORDINAL_FREEFINDPATTERN), GetProcAddress(module_, "FREEFINDPATTERN"));
}

struct Case {
  const char* name;
  WORD ordinal;  // one of the four searches
  const char* pattern;
  const char* text;
  long expected;  // offset from the region's first byte, or -1
};

TEST_F(LoadedDll, SearchesThroughOrdinalsAndNames) {
  const Case cases[] = {
      {"world in hello world", TARNIK_ORDINAL_FIND, "world", "hello world", 6},
      {"leftmost of overlapping", TARNIK_ORDINAL_FIND, "abab", "abababab", 0},
      {"exact search keeps case", TARNIK_ORDINAL_FIND, "Hello", "hello", -1},
      {"IC matches both cases", TARNIK_ORDINAL_FINDIC, "Hello", "say hElLo", 4},
      {"IC leaves high bytes", TARNIK_ORDINAL_FINDIC, "\xE9", "\xC9", -1},
      {"hello in xxhelloxx", TARNIK_ORDINAL_FINDBACKWARD, "hello", "xxhelloxx", 2},
      {"last of two", TARNIK_ORDINAL_FINDBACKWARD, "hello", "hello hello", 6},
      {"highest of overlapping", TARNIK_ORDINAL_FINDBACKWARD, "abab", "abababab", 4},
      {"caa in caaaaacabb", TARNIK_ORDINAL_FINDBACKWARD, "caa", "caaaaacabb", 0},
      {"backward IC", TARNIK_ORDINAL_FINDBACKWARDIC, "Hello", "HELLO hello", 6},
      {"empty pattern backward", TARNIK_ORDINAL_FINDBACKWARD, "", "abc", 3},
  };
  for (const bool byName : {false, true}) {
    SCOPED_TRACE(byName ? "bound by name" : "bound by ordinal");
    auto setFindPattern = Bind<SetFindPatternFn>(TARNIK_ORDINAL_SETFINDPATTERN, byName);
    auto freeFindPattern = Bind<FreeFindPatternFn>(TARNIK_ORDINAL_FREEFINDPATTERN, byName);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto search = Bind<SearchFn>(c.ordinal, byName);
      const bool backward = c.ordinal == TARNIK_ORDINAL_FINDBACKWARD || c.ordinal == TARNIK_ORDINAL_FINDBACKWARDIC;
      const HFIND h = CallKeepingTheStack(setFindPattern, c.pattern);
      ASSERT_NE(h, 0);
      const auto n = static_cast<std::int32_t>(std::strlen(c.text));
      const char* hit = CallKeepingTheStack(search, h, backward ? c.text + n - 1 : c.text, n);
      EXPECT_EQ(hit == nullptr ? -1 : hit - c.text, c.expected);
      CallKeepingTheStack(freeFindPattern, h);
      EXPECT_EQ(CallKeepingTheStack(search, h, c.text, n), nullptr) << "a freed handle finds nothing";
    }
    EXPECT_EQ(CallKeepingTheStack(Bind<StubFn>(TARNIK_ORDINAL_EXPORTEDSTUB, byName)), 0);
    EXPECT_EQ(CallKeepingTheStack(Bind<WepFn>(TARNIK_ORDINAL_WEP, byName), std::int16_t{0}), 1);
  }
}

TEST(Dll, RefusedLoadFails) {
  // This DLL's .def declares no heap, so its LibMain refuses the load.
  EXPECT_EQ(LoadLibraryA(TARNIK_NOHEAP_MODULE_PATH), nullptr);
}

TEST(Dll, EachLoadRunsItsOwnStartup) {
  for (int k = 0; k < 3; ++k) {
    const HMODULE module = LoadLibraryA(TARNIK_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
  }
}

}  // namespace
