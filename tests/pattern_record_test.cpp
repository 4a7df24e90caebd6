// The record SetFindPattern builds: lengths, copies and the four shift tables.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "findstruct.h"
#include "guarded_region.h"
#include "kernel.h"
#include "tarnik.h"

namespace {

// A copy of the record behind a handle, taken under a lock.
FINDSTRUCT RecordOf(HFIND h) {
  const auto* rec = static_cast<const FINDSTRUCT*>(kernel::GlobalLock(h));
  EXPECT_NE(rec, nullptr);
  // Copied by value while the lock is held, so callers can read the fields after the unlock and
  // even after the handle is freed.
  FINDSTRUCT copy = *rec;
  kernel::GlobalUnlock(h);
  return copy;
}

using Entries = std::map<unsigned char, std::uint16_t>;

// Every entry of `table` is the listed value, or `otherwise` when unlisted.
void ExpectTable(const char* name, const std::uint16_t* table, const Entries& listed,
                 std::uint16_t otherwise) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int c = 0; c < 256; ++c) {
    const auto it = listed.find(static_cast<unsigned char>(c));
    const std::uint16_t expected = it == listed.end() ? otherwise : it->second;
    EXPECT_EQ(table[c], expected) << name << " entry for byte " << c;
  }
}

// The four tables list only bytes that occur in the pattern; the test supplies the pattern's
// length as the value for all others.
struct RecordCase {
  const char* name;
  std::string pattern;
  std::string p;
  std::string pIC;
  Entries skip, skipb, skipIC, skipbIC;
};

TEST(PatternRecord, TablesHoldLastAndFirstPositions) {
  // skip and skipIC hold the distance from a byte's last position to the pattern's end, skipb and
  // skipbIC its first position. In "hello" the letter l stands at 2 and 3, so skip gives 4 - 3 = 1
  // and skipb gives 2. The case-blind tables are built from the folded copy: "aA" becomes "AA", so
  // 'A' is listed and 'a' keeps the default of 2.
  const RecordCase cases[] = {
      {"hello", "hello", "hello", "HELLO",
       {{'h', 4}, {'e', 3}, {'l', 1}, {'o', 0}},
       {{'h', 0}, {'e', 1}, {'l', 2}, {'o', 4}},
       {{'H', 4}, {'E', 3}, {'L', 1}, {'O', 0}},
       {{'H', 0}, {'E', 1}, {'L', 2}, {'O', 4}}},
      {"mixed case folds together", "aA", "aA", "AA",
       {{'a', 1}, {'A', 0}}, {{'a', 0}, {'A', 1}}, {{'A', 0}}, {{'A', 0}}},
      {"repeated bytes", "abcab", "abcab", "ABCAB",
       {{'a', 1}, {'b', 0}, {'c', 2}}, {{'a', 0}, {'b', 1}, {'c', 2}},
       {{'A', 1}, {'B', 0}, {'C', 2}}, {{'A', 0}, {'B', 1}, {'C', 2}}},
      {"high bytes stay unfolded", "\xE9x\xC9", "\xE9x\xC9", "\xE9X\xC9",
       {{0xE9, 2}, {'x', 1}, {0xC9, 0}}, {{0xE9, 0}, {'x', 1}, {0xC9, 2}},
       {{0xE9, 2}, {'X', 1}, {0xC9, 0}}, {{0xE9, 0}, {'X', 1}, {0xC9, 2}}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const HFIND h = SetFindPattern(c.pattern.c_str());
    ASSERT_NE(h, 0);
    const FINDSTRUCT rec = RecordOf(h);
    const auto m = static_cast<std::uint16_t>(c.pattern.size());
    EXPECT_EQ(rec.plen, m);
    // Building a string from the pointer stops at the first zero byte, so this also checks that
    // the copy is terminated right after the pattern.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.p)), c.p);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.pIC)), c.pIC);
    ExpectTable("skip", rec.skip, c.skip, m);
    ExpectTable("skipb", rec.skipb, c.skipb, m);
    ExpectTable("skipIC", rec.skipIC, c.skipIC, m);
    ExpectTable("skipbIC", rec.skipbIC, c.skipbIC, m);
    // RecordOf has undone its own lock by now, so a count above zero would be one that
    // SetFindPattern left.
    EXPECT_EQ(kernel::GlobalLockCount(h), 0) << "the record is handed back unlocked";
    FreeFindPattern(h);
  }
}

// The input has 300 bytes. Had the tail counted, '#' would have entries of its own instead of the
// default, which is the cut length of 256.
TEST(PatternRecord, LongPatternIsCutTo256Bytes) {
  // 256 bytes of 'a'..'z' cycling, then 44 bytes of '#', which must not count.
  std::string pattern;
  for (int k = 0; k < 256; ++k) pattern += static_cast<char>('a' + k % 26);
  pattern += std::string(44, '#');
  const HFIND h = SetFindPattern(pattern.c_str());
  const FINDSTRUCT rec = RecordOf(h);
  EXPECT_EQ(rec.plen, 256);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.p)), pattern.substr(0, 256));
  // The array needs 257 bytes: a pattern of full length still gets a terminator.
  EXPECT_EQ(rec.p[256], 0);
  EXPECT_EQ(rec.skip['#'], 256);
  EXPECT_EQ(rec.skipb['#'], 256);
  // The 256th byte, at position 255, is 'v' (255 % 26 == 21).
  EXPECT_EQ(rec.skip['v'], 0);
  // The first 'v' is at position 21, and skipb keeps the first position even though the letter
  // comes round again every 26 bytes.
  EXPECT_EQ(rec.skipb['v'], 21);
  FreeFindPattern(h);
}

TEST(PatternRecord, OnlyThe256BytesThatCountAreRead) {
  // A 256-byte pattern without a terminator, flush against an inaccessible
  // page: measuring it stops where the pattern is cut.
  GuardedBuffer buffer(4096);
  const std::string bytes(256, 'q');
  // The byte after the last 'q' is on the forbidden page, so looking for a terminator at index 256
  // would fault.
  const HFIND h = SetFindPattern(buffer.PlaceAgainstEnd(bytes));
  ASSERT_NE(h, 0);
  const FINDSTRUCT rec = RecordOf(h);
  EXPECT_EQ(rec.plen, 256);
  EXPECT_EQ(rec.p[255], 'q');
  EXPECT_EQ(rec.p[256], 0);
  FreeFindPattern(h);
}

// An empty pattern is valid and gets a handle, unlike a null one. Its length is 0, so the default
// for bytes not in the pattern is 0 too, throughout all four tables.
TEST(PatternRecord, EmptyPatternGivesZeroTables) {
  const HFIND h = SetFindPattern("");
  ASSERT_NE(h, 0);
  const FINDSTRUCT rec = RecordOf(h);
  EXPECT_EQ(rec.plen, 0);
  ExpectTable("skip", rec.skip, {}, 0);
  ExpectTable("skipb", rec.skipb, {}, 0);
  ExpectTable("skipIC", rec.skipIC, {}, 0);
  ExpectTable("skipbIC", rec.skipbIC, {}, 0);
  FreeFindPattern(h);
}

TEST(PatternRecord, UnusedBytesAreZero) {
  const HFIND h = SetFindPattern("abc");
  const FINDSTRUCT rec = RecordOf(h);
  // The range takes in index 256, the last terminator position, so nothing left over in the memory
  // can show up in either copy.
  for (int k = 3; k <= 256; ++k) {
    EXPECT_EQ(rec.p[k], 0) << k;
    EXPECT_EQ(rec.pIC[k], 0) << k;
  }
  FreeFindPattern(h);
}

TEST(PatternRecord, NullPatternGivesNoHandle) { EXPECT_EQ(SetFindPattern(nullptr), 0); }

TEST(PatternRecord, HandlesAreIndependent) {
  const char text[] = "one two three";
  const HFIND two = SetFindPattern("two");
  const HFIND three = SetFindPattern("three");
  ASSERT_NE(two, three);
  // Taking turns shows that a search with one handle leaves nothing behind that misleads the next
  // search with the other.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Find(two, text, 13), text + 4);
    EXPECT_EQ(Find(three, text, 13), text + 8);
  }
  FreeFindPattern(two);
  // Freeing one handle must end its searches without disturbing the record of the other.
  EXPECT_EQ(Find(two, text, 13), nullptr);
  EXPECT_EQ(Find(three, text, 13), text + 8);
  FreeFindPattern(three);
}

}  // namespace
