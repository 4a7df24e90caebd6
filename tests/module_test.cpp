// The built module as a host sees it through the loader: start-up, binding by
// ordinal and by name, and unloading through WEP.

#include <gtest/gtest.h>

#include <cstring>

#include "loader.h"
#include "module_def.h"
#include "tarnik.h"

namespace {

using SetFindPatternFn = HFIND (*)(const char*);
using SearchFn = LPSTR (*)(HFIND, const char*, std::int32_t);
using FreeFindPatternFn = void (*)(HFIND);
using StubFn = std::int16_t (*)();

// Opens the built module afresh for each test and closes it afterwards, so the tests reach its
// entries only through the loader. The close doubles as a check: it must return 1, the answer of
// the module's WEP.
class LoadedTarnik : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoaderOpen(TARNIK_MODULE_PATH);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // A failed open leaves null here, and TearDown still runs.
    if (module_ != nullptr) {
      EXPECT_EQ(LoaderClose(module_), 1) << "WEP's answer";
    }
  }
  // The caller names the signature and nothing checks it against the entry, so a wrong Fn compiles
  // and goes wrong only when called.
  template <class Fn>
  Fn ByOrdinal(std::uint16_t ordinal) {
    return reinterpret_cast<Fn>(LoaderProcByOrdinal(module_, ordinal));
  }

  LoadedModule* module_ = nullptr;
};

TEST_F(LoadedTarnik, OrdinalsAndNamesReachTheSameEntries) {
  struct Row {
    std::uint16_t headerOrdinal;
    const char* name;
  };
  // Rows must stay in ordinal order from 1, because the check below finds the row of ordinal n at
  // index n - 1.
  const Row rows[] = {
      {TARNIK_ORDINAL_WEP, "WEP"},
      {TARNIK_ORDINAL_SETFINDPATTERN, "SETFINDPATTERN"},
      {TARNIK_ORDINAL_FIND, "FIND"},
      {TARNIK_ORDINAL_FINDBACKWARD, "FINDBACKWARD"},
      {TARNIK_ORDINAL_FINDIC, "FINDIC"},
      {TARNIK_ORDINAL_FINDBACKWARDIC, "FINDBACKWARDIC"},
      {TARNIK_ORDINAL_FREEFINDPATTERN, "FREEFINDPATTERN"},
      {TARNIK_ORDINAL_EXPORTEDSTUB, "___EXPORTEDSTUB"},
  };
  // The header's ordinals are the .def's.
  std::size_t defRows = 0;
// Expands to plain statements, once for each export the .def lists. For ordinal 3 it compares
// rows[2].name with the exported name turned into a string, then that row's header constant with
// 3. The count catches a row here that the .def lacks.
#define CHECK_DEF_ROW(ord, exported)               \
  ++defRows;                                       \
  EXPECT_STREQ(rows[(ord) - 1].name, #exported);   \
  EXPECT_EQ(rows[(ord) - 1].headerOrdinal, (ord));
  MODULE_DEF_EXPORTS(CHECK_DEF_ROW)
#undef CHECK_DEF_ROW
  EXPECT_EQ(defRows, std::size(rows));

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    void* byOrdinal = LoaderProcByOrdinal(module_, row.headerOrdinal);
    EXPECT_NE(byOrdinal, nullptr);
    EXPECT_EQ(byOrdinal, LoaderProcByName(module_, row.name));
  }
  // 0 and 9 lie just outside the ordinals 1 to 8 and must give null.
  EXPECT_EQ(LoaderProcByOrdinal(module_, 0), nullptr);
  EXPECT_EQ(LoaderProcByOrdinal(module_, 9), nullptr);
  EXPECT_EQ(LoaderProcByName(module_, "Find"), nullptr) << "source names are not exported";
  EXPECT_EQ(LoaderProcByName(module_, "LibMain"), nullptr);
}

TEST_F(LoadedTarnik, SearchesThroughOrdinals) {
  // Ordinal 3 is Find and 7 FreeFindPattern: not the order of the source.
  auto setFindPattern = ByOrdinal<SetFindPatternFn>(2);
  auto find = ByOrdinal<SearchFn>(3);
  auto findBackward = ByOrdinal<SearchFn>(4);
  auto findIC = ByOrdinal<SearchFn>(5);
  auto findBackwardIC = ByOrdinal<SearchFn>(6);
  auto freeFindPattern = ByOrdinal<FreeFindPatternFn>(7);
  auto stub = ByOrdinal<StubFn>(8);

  // "Hello" begins at 0 and "hello" at 6, so the exact and the case-blind forward search give
  // different answers.
  const char text[] = "Hello hello";
  const HFIND h = setFindPattern("hello");
  ASSERT_NE(h, 0);
  EXPECT_EQ(find(h, text, 11), text + 6);
  EXPECT_EQ(findIC(h, text, 11), text);
  // Backward searches take the region's last byte, here text + 10, yet return the first byte of
  // the occurrence.
  EXPECT_EQ(findBackward(h, text + 10, 11), text + 6);
  // The five bytes ending at text + 4 are just "Hello", which matches only when case is ignored.
  EXPECT_EQ(findBackwardIC(h, text + 4, 5), text);
  EXPECT_EQ(stub(), 0);
  freeFindPattern(h);
  // A freed handle finds nothing, though the text still holds the word.
  EXPECT_EQ(find(h, text, 11), nullptr);
}

TEST(Loader, RefusedLoadFailsAndUnloads) {
  // This module's .def declares no heap, so its LibMain refuses the load.
  EXPECT_EQ(LoaderOpen(TARNIK_NOHEAP_MODULE_PATH), nullptr);
}

TEST(Loader, MissingOrForeignFilesDoNotLoad) {
  EXPECT_EQ(LoaderOpen("/nonexistent/libtarnik.so"), nullptr);
  EXPECT_EQ(LoaderOpen(nullptr), nullptr);
  EXPECT_EQ(LoaderProcByOrdinal(nullptr, 3), nullptr);
  // Closing null gives 0, which tells it apart from the 1 of a real unload.
  EXPECT_EQ(LoaderClose(nullptr), 0);
}

// Each round closes its module before the next one opens, so the loads never overlap and a later
// round would show anything an unload left behind.
TEST(Loader, EachLoadRunsItsOwnStartup) {
  for (int k = 0; k < 3; ++k) {
    LoadedModule* module = LoaderOpen(TARNIK_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(LoaderClose(module), 1);
  }
}

}  // namespace
