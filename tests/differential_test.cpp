// All four searches, with every instruction set's kernels, against the
// literal Boyer-Moore loop and against brute force: on random
// small-alphabet texts and sub-regions of them, where near-misses and
// overlaps are common, and on inputs built to make a search quadratic.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "each_isa.h"
#include "naive_search.h"
#include "oracle.h"
#include "kernels.h"
#include "pattern_words.h"
#include "tarnik.h"

namespace {

struct Alphabet {
  const char* name;
  std::string textBytes;
  std::string patternBytes;  // patterns are zero-terminated, so never hold 0
};

std::string RandomString(std::mt19937& rng, const std::string& alphabet, std::size_t length) {
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string s(length, '\0');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

long Offset(const char* hit, const char* base) { return hit == nullptr ? -1 : hit - base; }

// The four searches over `region`, with each instruction set, give what the
// literal loop gives, and that is what brute force finds; `beforeEach` runs
// before each search.
void ExpectAllSearchesAgree(HFIND h, const std::string& pattern, std::string_view region,
                            const std::function<void()>& beforeEach = [] {}) {
  const char* first = region.data();
  const auto slen = static_cast<std::int32_t>(region.size());
  const char* last = first + slen - 1;
  const long find = oracle::Answer(h, first, slen, false, false);
  const long findIC = oracle::Answer(h, first, slen, false, true);
  const long rfind = oracle::Answer(h, first, slen, true, false);
  const long rfindIC = oracle::Answer(h, first, slen, true, true);
  if (pattern.size() <= 256) {  // brute force knows nothing of the cut at 256
    EXPECT_EQ(find, naive::First(region, pattern, false));
    EXPECT_EQ(findIC, naive::First(region, pattern, true));
    EXPECT_EQ(rfind, naive::Last(region, pattern, false));
    EXPECT_EQ(rfindIC, naive::Last(region, pattern, true));
  }
  const auto after = [&](auto search, const char* at) {
    beforeEach();
    return Offset(search(h, at, slen), first);
  };
  ForEachIsa([&] {
    EXPECT_EQ(after(Find, first), find);
    EXPECT_EQ(after(FindIC, first), findIC);
    EXPECT_EQ(after(FindBackward, last), rfind);
    EXPECT_EQ(after(FindBackwardIC, last), rfindIC);
  });
}

// The same against brute force, each search starting from the handle's
// word `word`: a filter ranked for typical texts, or one learned earlier,
// so that every search changes its filter at the same place.
void ExpectAllSearchesFromWordAgree(HFIND h, std::uint64_t word, const std::string& pattern,
                                    std::string_view region) {
  const auto slen = static_cast<std::int32_t>(region.size());
  const char* first = region.data();
  const char* last = first + slen - 1;
  const long find = naive::First(region, pattern, false);
  const long findIC = naive::First(region, pattern, true);
  const long rfind = naive::Last(region, pattern, false);
  const long rfindIC = naive::Last(region, pattern, true);
  ForEachIsa([&] {
    const auto fromWord = [&](auto search, const char* at) {
      tarnik::g_patternWords[h].store(word);
      return Offset(search(h, at, slen), first);
    };
    EXPECT_EQ(fromWord(Find, first), find);
    EXPECT_EQ(fromWord(FindIC, first), findIC);
    EXPECT_EQ(fromWord(FindBackward, last), rfind);
    EXPECT_EQ(fromWord(FindBackwardIC, last), rfindIC);
  });
}

TEST(Differential, AllSearchesAgreeWithBruteForce) {
  const Alphabet alphabets[] = {
      {"two letters", "ab", "ab"},
      {"two letters in both cases", "aAbB", "aAbB"},
      {"letters and high bytes", std::string("aA\xE9\xC9z{", 6), std::string("aA\xE9\xC9z{", 6)},
      {"with zero bytes in the text", std::string("ab\0", 3), "ab"},
  };
  std::mt19937 rng(20261222);
  for (const Alphabet& alphabet : alphabets) {
    SCOPED_TRACE(alphabet.name);
    for (int round = 0; round < 4000; ++round) {
      const std::string text =
          RandomString(rng, alphabet.textBytes, std::uniform_int_distribution<>(0, 120)(rng));
      std::string pattern;
      if (!text.empty() && round % 2 == 0) {
        // A piece of the text, so that most searches have something to find.
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng);
        const std::size_t len = std::uniform_int_distribution<std::size_t>(0, 9)(rng);
        pattern = text.substr(at, len);
        pattern.erase(std::remove(pattern.begin(), pattern.end(), '\0'), pattern.end());
      } else {
        pattern = RandomString(rng, alphabet.patternBytes,
                               std::uniform_int_distribution<std::size_t>(0, 6)(rng));
      }
      const std::size_t start =
          std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
      const std::size_t length =
          std::uniform_int_distribution<std::size_t>(0, text.size() - start)(rng);
      const std::string_view region(text.data() + start, length);

      const HFIND h = SetFindPattern(pattern.c_str());
      ASSERT_NE(h, 0);
      SCOPED_TRACE("pattern '" + pattern + "' region '" + std::string(region) + "'");
      ExpectAllSearchesAgree(h, pattern, region);
      FreeFindPattern(h);
    }
  }
}

TEST(Differential, IgnoringCaseTellsALetterAnywhereInALongPattern) {
  // A long pattern without a letter is searched ignoring case as it is
  // exactly; one letter anywhere, of either case, or any other byte, must
  // be told apart. The text holds the pattern with its letter's case
  // flipped, which only the searches ignoring case find.
  for (const std::size_t m : {5, 9, 16, 255}) {
    for (const std::size_t k : {std::size_t{0}, std::size_t{7}, std::size_t{8}, m - 1}) {
      if (k >= m) continue;
      for (int b = 1; b < 256; ++b) {
        std::string pattern(m, '0');
        pattern[k] = static_cast<char>(b);
        std::string flipped = pattern;
        const auto c = static_cast<unsigned char>(b);
        if (naive::Fold(c) != c) flipped[k] = static_cast<char>(naive::Fold(c));
        if (c >= 'A' && c <= 'Z') flipped[k] = static_cast<char>(c + 32);
        const std::string text = std::string(40, '1') + flipped + std::string(40, '1');
        const HFIND h = SetFindPattern(pattern.c_str());
        ExpectAllSearchesAgree(h, pattern, text);
        FreeFindPattern(h);
      }
    }
  }
}

TEST(Differential, IgnoringCaseAPairOfALetterAndAnotherByteFindsTheLetterInEitherCase) {
  // Ignoring case, a long scan whose pair holds one letter tests the other
  // byte exactly and only the letter folded, whichever of the two the pair
  // names first. The handle's folded half starts with that pair; the text
  // holds the pattern with its letters' case flipped near each end, past
  // the near zone, so that only the searches ignoring case find it.
  const std::string pattern = "xyyxqyxyxy;xyxxy";
  std::string flipped = pattern;
  for (char& c : flipped) c = static_cast<char>(c == ';' ? c : c - 32);
  const std::size_t letter = pattern.find('q'), other = pattern.find(';');
  std::mt19937 rng(83);
  const std::string noise = RandomString(rng, "xyXY;", 3 * 4096);
  const HFIND h = SetFindPattern(pattern.c_str());
  const std::uint64_t exact = tarnik::g_patternWords[h].load() & 0xFFFFFFFFu;
  for (const auto& [first, second] : {std::pair{letter, other}, std::pair{other, letter}}) {
    const auto pair = tarnik::PackLearnedPair(static_cast<int>(first), static_cast<int>(second));
    for (std::size_t shift = 0; shift < 64; shift += 7) {
      std::string text = noise;
      text.replace(4096 + shift, flipped.size(), flipped);
      text.replace(text.size() - 4096 - shift - flipped.size(), flipped.size(), flipped);
      SCOPED_TRACE("pair " + std::to_string(first) + "," + std::to_string(second) + " shift " +
                   std::to_string(shift));
      ExpectAllSearchesFromWordAgree(h, exact | std::uint64_t{pair} << 32, pattern, text);
    }
  }
  FreeFindPattern(h);
}

TEST(Differential, PatternsBeyond256BytesSearchWithTheirFirst256) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::string text = RandomString(rng, "ab", 400);
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, 100)(rng);
    // The first 256 bytes come from the text; the tail is absent from it.
    const std::string pattern = text.substr(at, 256) + std::string(40, 'z');
    const HFIND h = SetFindPattern(pattern.c_str());
    EXPECT_EQ(oracle::Answer(h, text.data(), 400, false, false), naive::First(text, pattern, false));
    ExpectAllSearchesAgree(h, pattern, text);
    FreeFindPattern(h);
  }
}

TEST(Differential, LongTextsOfFewDistinctBytes) {
  // Long enough for the vector kernels to find their filter too weak and
  // widen it part-way (one byte to two, two to four); the patterns come
  // from late in the text, so they are found after the switch. A byte rare
  // in typical texts (0x01), dense or sparse beside common letters, makes
  // the kernels filter on it alone first.
  std::mt19937 rng(31);
  for (const char* alphabet : {"ACGT", "acgtACGT", "ab", "\x01" "ae", "aeaeaeaeaeaeae\x01"}) {
    SCOPED_TRACE(alphabet);
    const std::string text = RandomString(rng, alphabet, 96 * 1024);
    for (std::size_t m : {3, 4, 5, 8, 16, 31, 64, 200}) {
      const std::size_t at = text.size() - m - std::uniform_int_distribution<std::size_t>(0, 4000)(rng);
      const std::string pattern = text.substr(at, m);
      const HFIND h = SetFindPattern(pattern.c_str());
      ExpectAllSearchesAgree(h, pattern, text);
      // Backwards the same happens from the other end.
      const std::string early = text.substr(std::uniform_int_distribution<std::size_t>(0, 4000)(rng), m);
      const HFIND e = SetFindPattern(early.c_str());
      ExpectAllSearchesAgree(e, early, text);
      FreeFindPattern(h);
      FreeFindPattern(e);
    }
  }
}

TEST(Differential, ShortPatternsAreFoundAtEveryDistanceFromEitherEnd) {
  // Patterns of 1 to 4 bytes are scanned in phases: the nearest vector, a
  // step that tests four vectors together, steps that test them one at a
  // time, steps that test four together again, and the last vector. One
  // occurrence, in noise that holds none of the pattern's bytes in either
  // case, moves across every alignment of a region long enough for all of
  // them, from two starting addresses, so that each phase and each
  // hand-over between them finds it.
  std::mt19937 rng(59);
  const std::string noise = RandomString(rng, "abcdefghij ", 1100);
  for (const std::string pattern : {"w", "X", "wx", "9yZ", "w9xY"}) {
    SCOPED_TRACE(pattern);
    const HFIND h = SetFindPattern(pattern.c_str());
    for (std::size_t lead : {0, 19}) {
      for (std::size_t at = lead; at + pattern.size() <= noise.size(); ++at) {
        std::string text = noise;
        text.replace(at, pattern.size(), pattern);
        ExpectAllSearchesAgree(h, pattern, std::string_view(text).substr(lead));
      }
    }
    FreeFindPattern(h);
  }
}

// Each search of `region` just after one that found the pattern at the very
// start of `primer` (backwards: at its very end), so that it looks near
// where it begins first, with each instruction set; they agree with brute
// force.
void ExpectSearchesAfterANearHitAgree(HFIND h, const std::string& pattern, const std::string& primer,
                                      std::string_view region) {
  const char* first = region.data();
  const auto slen = static_cast<std::int32_t>(region.size());
  const char* last = first + slen - 1;
  const auto primerLength = static_cast<std::int32_t>(primer.size());
  const char* primerLast = primer.data() + primerLength - 1;
  ForEachIsa([&] {
    for (const bool folded : {false, true}) {
      const auto find = folded ? FindIC : Find;
      const auto rfind = folded ? FindBackwardIC : FindBackward;
      ASSERT_EQ(find(h, primer.data(), primerLength), primer.data());
      EXPECT_EQ(Offset(find(h, first, slen), first), naive::First(region, pattern, folded));
      ASSERT_EQ(rfind(h, primerLast, primerLength), primerLast - (pattern.size() - 1));
      EXPECT_EQ(Offset(rfind(h, last, slen), first), naive::Last(region, pattern, folded));
    }
  });
}

TEST(Differential, LongPatternsAreFoundAtEveryDistanceAfterANearHit) {
  // A search of a long pattern that follows one that found its pattern
  // near where it began tests the alignments near its own start first (its
  // end, backwards), then goes on with the long scan from where that stage
  // stopped: after a thousand alignments or so, or sooner where failed
  // candidates cost more than its budget. One occurrence moves across
  // every alignment of a region long enough for both stages, from two
  // starting addresses; where the search before found its pattern at its
  // first candidate, the search tests its own first candidate on its own
  // first, and where the stage's alignments hold none, goes on past them
  // with the long scan. In the first rows the noise holds none of the
  // pattern's bytes; in DNA-like noise the stage's ranked pair lets
  // candidates through densely, and the thread's next stages test four
  // bytes; in the last every alignment of the noise, on any of the
  // pattern's bytes, is a candidate that fails late, until the one that
  // holds the pattern.
  struct Row {
    std::string pattern;
    std::string noiseBytes;  // drawn at random, or repeated in turn (kRepeated)
    bool repeated;
  };
  constexpr bool kRepeated = true;
  std::string hostile;
  for (int k = 0; k < 49; ++k) hostile += "ab";
  const Row rows[] = {{"w1x2y", "abcdefghij ", !kRepeated},
                      {"W9xYz8w7V", "abcdefghij ", !kRepeated},
                      {"w1x2y3z4w5x6y7z8w9xy", "abcdefghij ", !kRepeated},
                      {"gattacagat", "acgt", !kRepeated},
                      {hostile + "aa", "ab", kRepeated}};
  std::mt19937 rng(61);
  for (const Row& row : rows) {
    const std::string& pattern = row.pattern;
    SCOPED_TRACE(pattern);
    const std::size_t length = 1400;
    std::string noise = RandomString(rng, row.noiseBytes, length);
    if (row.repeated) {
      for (std::size_t k = 0; k < length; ++k) noise[k] = row.noiseBytes[k % row.noiseBytes.size()];
    }
    // Long enough for the long scan, which notes where it found the pattern.
    const std::string primer = pattern + noise + noise + noise + pattern;
    const HFIND h = SetFindPattern(pattern.c_str());
    for (std::size_t lead : {0, 19}) {
      for (std::size_t at = lead; at + pattern.size() <= noise.size(); ++at) {
        std::string text = noise;
        text.replace(at, pattern.size(), pattern);
        ExpectSearchesAfterANearHitAgree(h, pattern, primer, std::string_view(text).substr(lead));
      }
    }
    FreeFindPattern(h);
  }
}

TEST(Differential, TheFirstCandidateAfterANearHitIsComparedWhole) {
  // After a search that found its pattern at its first candidate, the next
  // compares its own first candidate alone, by the pattern's length: a
  // vector, words, or two halves of 16 bytes. Here that candidate is the
  // pattern with one byte changed, each in turn, a few bytes from the
  // region's start and from its end (where backwards less than a vector
  // follows it); the pattern itself lies between.
  std::mt19937 rng(83);
  for (const std::size_t m : {5, 7, 8, 12, 16, 17, 24, 32}) {
    const std::string pattern = RandomString(rng, "kLmNpQrStUvWxYz0123456789", m);
    SCOPED_TRACE(pattern);
    const std::string noise = RandomString(rng, "abcdefghij ", 1400);
    const std::string primer = pattern + noise + noise + noise + pattern;
    const HFIND h = SetFindPattern(pattern.c_str());
    for (std::size_t k = 0; k < m; ++k) {
      std::string nearMiss = pattern;
      nearMiss[k] = '#';
      for (const std::size_t edge : {0, 9, 40}) {
        const std::string margin = noise.substr(0, edge);
        const std::string region = margin + nearMiss + noise + pattern + noise + nearMiss + margin;
        ExpectSearchesAfterANearHitAgree(h, pattern, primer, region);
      }
    }
    FreeFindPattern(h);
  }
}

TEST(Differential, NoAlignmentIsLostWhereASearchChangesFilter) {
  // A long pattern is filtered first on its two ends and, once a stretch
  // of text that grows with its length is passed, on bytes chosen for it;
  // where those pass densely, a few thousand bytes on, on four; where even
  // four do, a few thousand bytes further, it samples the text, or a short
  // pattern filters on eight bytes. Every
  // pattern byte here but perhaps one is common in the noise, so candidates
  // come densely and the searches change filter before they reach the one
  // occurrence near each end. The occurrences move across a few steps of
  // the vector loop, so that the change falls at every place relative to
  // them.
  struct Row {
    std::size_t m;
    bool oneRareByte;   // else the chosen bytes too pass densely
    std::size_t reach;  // where the occurrences start, from either end: just short of the change
    const char* alphabet = "xy";
    const char* opening = "";  // the pattern's first bytes, the rest random
  };
  std::mt19937 rng(47);
  const Row rows[] = {
      {16, true, 64 * 16 + 100},  // ranked past the near zone
      {40, true, 64 * 40 + 100},
      {128, true, 3950},          // ranked once the ends pass densely
      {32, false, 5950},          // four bytes once the ranked ones do
      {32, false, 10000},         // sampled once the four bytes do
      // Eight bytes once the four do, for a pattern too short to sample; of
      // three letters, so that it does not turn up in the noise by chance.
      {12, false, 8100, "xyz"},
      // Sampled, and back to the ranked bytes once the samples too pass
      // densely: two letters make 256 groups of 8 bytes, and the pattern
      // holds about a hundred of them. The change falls among the
      // occurrences with 32-byte vectors, backwards in the first row,
      // forwards in the second. There the last sample before the change
      // spans the first 7 bytes of an occurrence just past it; the
      // pattern opens with 7 x's and holds both groups that an x or a y
      // before them makes, so that the sample passes whichever precedes.
      {128, false, 17500},
      {128, false, 18400, "xy", "xxxxxxxxyxxxxxxx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.m);
    std::string pattern = row.opening + RandomString(rng, row.alphabet, row.m - std::strlen(row.opening));
    if (row.oneRareByte) pattern[row.m / 3] = 'z';
    const std::string noise = RandomString(rng, row.alphabet, 2 * row.reach + 1000);
    const HFIND h = SetFindPattern(pattern.c_str());
    for (std::size_t shift = 0; shift < 400; ++shift) {
      std::string text = noise;
      text.replace(row.reach + shift, row.m, pattern);
      text.replace(text.size() - row.reach - shift - row.m, row.m, pattern);
      ExpectAllSearchesAgree(h, pattern, text);
    }
    FreeFindPattern(h);
  }
}

TEST(Differential, AFilterLearnedFromTheTextLosesNoAlignment) {
  // High bytes, which the typical ranking takes for rare, are all of this
  // text, so a pattern of them but one letter first passes densely on two
  // high bytes; a few thousand bytes on, the scan counts the text it has
  // read, learns the letter and a high byte, and keeps them in the handle.
  // Every search starts from the typical ranking here, so that the change
  // falls at every place relative to the occurrences near each end, in all
  // four searches with every instruction set.
  std::mt19937 rng(61);
  const std::string highBytes = "\x80\x81\x82\x83";
  const std::size_t m = 24;
  const std::size_t reach = 4000;
  std::string pattern = RandomString(rng, highBytes, m);
  pattern[m / 2] = 'q';
  const std::string noise = RandomString(rng, highBytes, 2 * reach + 1000);
  const HFIND h = SetFindPattern(pattern.c_str());
  const std::uint64_t typical = tarnik::g_patternWords[h].load();
  ASSERT_FALSE(tarnik::IsLearned(static_cast<std::uint32_t>(typical)));
  for (std::size_t shift = 0; shift < 600; shift += 3) {
    std::string text = noise;
    text.replace(reach + shift, m, pattern);
    text.replace(text.size() - reach - shift - m, m, pattern);
    ExpectAllSearchesFromWordAgree(h, typical, pattern, text);
  }
  // Where the pattern lies far enough from either end, the handle keeps
  // the learned pair, which later searches start with.
  const std::string text = noise + pattern + noise;
  tarnik::g_patternWords[h].store(typical);
  ASSERT_EQ(Offset(Find(h, text.data(), static_cast<std::int32_t>(text.size())), text.data()),
            static_cast<long>(noise.size()));
  const auto learned = static_cast<std::uint32_t>(tarnik::g_patternWords[h].load());
  EXPECT_TRUE(tarnik::IsLearned(learned));

  EXPECT_EQ(pattern[static_cast<std::size_t>(tarnik::FirstOf(learned))], 'q');
  EXPECT_EQ(Offset(Find(h, text.data(), static_cast<std::int32_t>(text.size())), text.data()),
            static_cast<long>(noise.size()));
  FreeFindPattern(h);
}

TEST(Differential, APairLearnedFromRecordsTakesAByteThatTellsThemApart) {
  // Records of one layout: every byte the pattern's record shares with the
  // others comes once a record, so any two of them pass together at every
  // record, while the code that tells records apart is of letters more
  // common than any of them.
  // The learned pair takes a byte of the code, and every search, from the
  // typical ranking, agrees as the pattern's record moves.
  std::mt19937 rng(73);
  const std::string letters = "abcdefghijklmnop";
  const auto record = [&](const std::string& code) {
    return "{\"id_3\": \"" + code + "\", \"name\": \"" + letters + "\"},\n";
  };
  const std::string code = "fed";
  const std::string pattern = record(code);
  std::vector<std::string> records;
  while (records.size() < 400) {
    const std::string other = RandomString(rng, letters, code.size());
    if (other != code) records.push_back(record(other));
  }
  const HFIND h = SetFindPattern(pattern.c_str());
  const std::uint64_t typical = tarnik::g_patternWords[h].load();
  const std::size_t codeAt = pattern.find(code);
  for (std::size_t at = 150; at < 250; at += 7) {
    std::vector<std::string> withPattern = records;
    withPattern[at] = pattern;
    std::string text;
    for (const std::string& r : withPattern) text += r;
    SCOPED_TRACE("record " + std::to_string(at));
    ExpectAllSearchesFromWordAgree(h, typical, pattern, text);
    tarnik::g_patternWords[h].store(typical);
    ASSERT_NE(Find(h, text.data(), static_cast<std::int32_t>(text.size())), nullptr);
    const auto learned = static_cast<std::uint32_t>(tarnik::g_patternWords[h].load());
    ASSERT_TRUE(tarnik::IsLearned(learned));
    const auto inCode = [&](int position) { return static_cast<std::size_t>(position) - codeAt < code.size(); };
    EXPECT_TRUE(inCode(tarnik::FirstOf(learned)) || inCode(tarnik::SecondOf(learned)));
  }
  FreeFindPattern(h);
}

TEST(Differential, AKeptPairLearnedAgainWhereItRunsDenseLosesNoAlignment) {
  // The handle keeps the pair it learned where 'q' and 'r' were missing.
  // In a long text of 'q', 'r' and two high bytes that pair passes one
  // alignment in 16, so a scan learns the pattern's other two high bytes,
  // which that text lacks, for itself. Every search starts from the kept
  // pair, so that one occurrence from each end moves across the point of
  // learning again, in all four searches with every instruction set. Then
  // how the handle keeps the new pair, counts scans in vain and settles.
  std::mt19937 rng(71);
  const std::string highBytes = "\x80\x81\x82\x83";
  const std::size_t m = 24;
  const std::size_t reach = 4000;
  std::string pattern = RandomString(rng, highBytes, m);
  pattern[1] = '\x82';
  pattern[m - 2] = '\x83';
  pattern[m / 4] = 'r';
  pattern[m / 2] = 'q';
  const HFIND h = SetFindPattern(pattern.c_str());
  const std::string learnedFrom = RandomString(rng, highBytes, 2 * reach + 1000);
  const std::string withOccurrence = learnedFrom + pattern + learnedFrom;
  const auto size = static_cast<std::int32_t>(withOccurrence.size());
  ASSERT_NE(Find(h, withOccurrence.data(), size), nullptr);
  ASSERT_NE(FindIC(h, withOccurrence.data(), size), nullptr);
  const std::uint64_t kept = tarnik::g_patternWords[h].load();
  for (const std::uint64_t half : {kept & 0xFFFFFFFFu, kept >> 32}) {
    ASSERT_TRUE(tarnik::MayLearnAgain(static_cast<std::uint32_t>(half)));
  }

  std::string text = RandomString(rng, "qr\x80\x81", 2 * reach + 100 * 1024);
  const std::string dense = text;
  for (std::size_t shift = 0; shift < 600; shift += 3) {
    text = dense;
    text.replace(reach + shift, m, pattern);
    text.replace(text.size() - reach - shift - m, m, pattern);
    SCOPED_TRACE("shift " + std::to_string(shift));
    ExpectAllSearchesFromWordAgree(h, kept, pattern, text);
  }
  // A scan that finds the pattern soon after learning again learned in
  // vain; the handle keeps the new pair from then on and counts the scan.
  // One that goes on far counts from 0 again; at kInVainBeforeSettling in
  // a row the handle settles.
  text = dense;
  text.replace(5 * reach, m, pattern);
  const auto findIn = [&](const std::string& t) { return Find(h, t.data(), static_cast<std::int32_t>(t.size())); };
  const auto keptWithCount = [&](int count) {
    return (kept & ~std::uint64_t{0xFFFFFFFFu}) | tarnik::WithInVainCount(static_cast<std::uint32_t>(kept), count);
  };
  const auto exactHalf = [&] { return static_cast<std::uint32_t>(tarnik::g_patternWords[h].load()); };
  const auto expectPairOfTheHighBytesMissing = [&](std::uint32_t word) {
    EXPECT_TRUE(tarnik::IsLearned(word));
    EXPECT_EQ(pattern[static_cast<std::size_t>(tarnik::FirstOf(word))] & 0xFE, 0x82);
    EXPECT_EQ(pattern[static_cast<std::size_t>(tarnik::SecondOf(word))] & 0xFE, 0x82);
  };
  tarnik::g_patternWords[h].store(kept);
  ASSERT_NE(findIn(text), nullptr);
  expectPairOfTheHighBytesMissing(exactHalf());
  EXPECT_TRUE(tarnik::MayLearnAgain(exactHalf()));
  EXPECT_EQ(tarnik::InVainCount(exactHalf()), 1);

  const std::string far = RandomString(rng, "qr\x80\x81", tarnik::kLearnedAgainPaidWithin + 2 * reach);
  tarnik::g_patternWords[h].store(keptWithCount(tarnik::kInVainBeforeSettling - 1));
  EXPECT_EQ(findIn(far), nullptr);
  expectPairOfTheHighBytesMissing(exactHalf());
  EXPECT_EQ(tarnik::InVainCount(exactHalf()), 0);

  tarnik::g_patternWords[h].store(keptWithCount(tarnik::kInVainBeforeSettling - 1));
  ASSERT_NE(findIn(text), nullptr);
  expectPairOfTheHighBytesMissing(exactHalf());
  EXPECT_FALSE(tarnik::MayLearnAgain(exactHalf()));

  // Where no pair does better, it settles on the pair it kept.
  const std::string allDense = RandomString(rng, "qr\x80\x81\x82\x83", 200 * 1024);
  tarnik::g_patternWords[h].store(kept);
  for (int k = 0; k < tarnik::kInVainBeforeSettling; ++k) EXPECT_EQ(findIn(allDense), nullptr);
  EXPECT_EQ(static_cast<std::uint32_t>(tarnik::g_patternWords[h].load()),
            tarnik::Settled(static_cast<std::uint32_t>(kept)));
  FreeFindPattern(h);
}

TEST(Differential, ANearStageTakesAPairLearnedAheadInPlaceOfATripleThatPassesAsOften) {
  // A short pattern of common letters is ranked three bytes, which the near
  // stage does not test: it tests four fixed bytes, and samples the first
  // 4096 alignments of its region (backwards: the last) for a pair that
  // passes about as rarely there as the triple, for the handle to keep in
  // its place; where none does, the handle keeps the triple, marked. In
  // noise without the pattern's 'm' and 'h', a pair of those passes only at
  // the occurrences, as the triple does; in noise of the pattern's own four
  // letters every pair passes four times as often as the triple. Each
  // search follows one that found the pattern near the start of its region
  // (backwards: the end), but past its nearest vector, so that the next
  // goes to the stage without checking its first candidate alone; both
  // from the ranked word.
  struct Row {
    const char* pattern;
    const char* noiseBytes;
    bool pairLearned;
  };
  const Row rows[] = {{"rom hi", "etaoinsr ", true}, {"tannin", "tain", false}};
  std::mt19937 rng(71);
  for (const Row& row : rows) {
    const std::string pattern = row.pattern;
    SCOPED_TRACE(pattern);
    std::string text = RandomString(rng, row.noiseBytes, 3 * 4096);
    for (std::size_t at = 500; at + pattern.size() <= text.size(); at += 1000) {
      text.replace(at, pattern.size(), pattern);
    }
    const std::string margin = RandomString(rng, row.noiseBytes, 100);
    const std::string primer = margin + pattern + RandomString(rng, row.noiseBytes, 2 * 4096) + pattern + margin;
    const HFIND h = SetFindPattern(pattern.c_str());
    const std::uint64_t ranked = tarnik::g_patternWords[h].load();
    const auto searchAfterANearHit = [&](bool folded, bool backward) {
      const auto search = backward ? (folded ? FindBackwardIC : FindBackward) : (folded ? FindIC : Find);
      const auto from = [&](const std::string& s) { return backward ? s.data() + s.size() - 1 : s.data(); };
      tarnik::g_patternWords[h].store(ranked);
      tarnik::t_nearStage = 0;
      const char* primed = search(h, from(primer), static_cast<std::int32_t>(primer.size()));
      ASSERT_EQ(Offset(primed, primer.data()),
                backward ? naive::Last(primer, pattern, folded) : naive::First(primer, pattern, folded));
      tarnik::g_patternWords[h].store(ranked);
      EXPECT_EQ(Offset(search(h, from(text), static_cast<std::int32_t>(text.size())), text.data()),
                backward ? naive::Last(text, pattern, folded) : naive::First(text, pattern, folded));
    };
    ForEachIsa([&] {
      for (const bool folded : {false, true}) {
        for (const bool backward : {false, true}) {
          searchAfterANearHit(folded, backward);
          if (std::string(tarnik::ActiveKernels().name) == "portable") continue;  // it has no near stage
          const auto word = static_cast<std::uint32_t>(tarnik::g_patternWords[h].load() >> (folded ? 32 : 0));
          EXPECT_EQ(tarnik::IsLearned(word), row.pairLearned) << folded << backward;
          EXPECT_EQ(tarnik::IsTripleKept(word), !row.pairLearned) << folded << backward;
        }
      }
    });
    FreeFindPattern(h);
  }
  tarnik::t_nearStage = 0;
}

TEST(Differential, AShortPatternsSieveLearnedFromTheTextLosesNoAlignment) {
  // High bytes, rare in typical texts, are most of this text, so a short
  // pattern's sieve on them proves dense and the scan tests every byte
  // until, 64 KiB on, it counts the text it has read and sieves on what is
  // rare there: 'q', which it lacks, alone; 'x' and 'y', one byte in 200,
  // as a pair. One occurrence near that point from each end, at every
  // place relative to it, in all four searches with every instruction set,
  // each from a fresh note of the pattern, which would otherwise start with
  // the sieve the search before it learned.
  std::mt19937 rng(67);
  const std::size_t reach = 65536;
  std::string noise = RandomString(rng, "\x80\x81\x82\x83", 2 * reach + 2000);
  for (std::size_t k = 0; k + 100 <= noise.size(); k += 100) noise[k + rng() % 100] = "xy"[k / 100 % 2];
  for (const std::string pattern : {"\x80q", "\x80\x81q", "\x80q\x81\x82", "\x80x\x81y", "\x81\x80\x83"}) {
    const HFIND h = SetFindPattern(pattern.c_str());
    const std::size_t m = pattern.size();
    for (std::size_t shift = 0; shift < 700; shift += 7) {
      std::string text = noise;
      text.replace(reach - 300 + shift, m, pattern);
      text.replace(text.size() - reach + 300 - shift - m, m, pattern);
      SCOPED_TRACE("m " + std::to_string(m) + ", shift " + std::to_string(shift));
      ExpectAllSearchesAgree(h, pattern, text, [] { tarnik::t_shortSieve = {}; });
    }
    FreeFindPattern(h);
  }
}

// The four searches, each called as fresh(search, start, n), of a region of
// noise with the pattern planted `at` bytes from its start (forwards) and
// from its end (backwards), on every kernel set, against brute force.
template <class Fresh>
void ExpectPlantedFromEitherEndFound(const std::string& noise, const std::string& pattern, std::size_t at,
                                     Fresh&& fresh) {
  std::string ahead = noise, behind = noise;
  ahead.replace(at, pattern.size(), pattern);
  behind.replace(noise.size() - at - pattern.size(), pattern.size(), pattern);
  const auto n = static_cast<std::int32_t>(noise.size());
  ForEachIsa([&] {
    EXPECT_EQ(Offset(fresh(Find, ahead.data(), n), ahead.data()), naive::First(ahead, pattern, false));
    EXPECT_EQ(Offset(fresh(FindIC, ahead.data(), n), ahead.data()), naive::First(ahead, pattern, true));
    const char* last = behind.data() + n - 1;
    EXPECT_EQ(Offset(fresh(FindBackward, last, n), behind.data()), naive::Last(behind, pattern, false));
    EXPECT_EQ(Offset(fresh(FindBackwardIC, last, n), behind.data()), naive::Last(behind, pattern, true));
  });
}

TEST(Differential, AShortPatternsSieveSievesAgainPastAStretchWhereItRanDense) {
  // The high bytes that a short pattern's sieve tests first, rare in
  // typical texts, are most of this text: the sieve proves dense within
  // the first kilobyte or so, the scan tests every byte for the next
  // 16 KiB, then sieves again (and proves dense again). One occurrence
  // moves across the end of that stretch forwards, another backwards; each
  // search starts from a fresh note of the pattern.
  std::mt19937 rng(73);
  const std::string noise = RandomString(rng, "\x80\x81\x82\x83", 24 * 1024);
  for (const std::string pattern : {"\x80x\x81y", "\x80\x81x"}) {
    const HFIND h = SetFindPattern(pattern.c_str());
    const std::size_t m = pattern.size();
    const auto fresh = [&](auto search, const char* at, std::int32_t n) {
      tarnik::t_shortSieve = {};
      return search(h, at, n);
    };
    for (std::size_t at = 16800; at < 17800; ++at) {
      SCOPED_TRACE("m " + std::to_string(m) + ", at " + std::to_string(at));
      ExpectPlantedFromEitherEndFound(noise, pattern, at, fresh);
    }
    FreeFindPattern(h);
  }
  tarnik::t_shortSieve = {};
}

TEST(Differential, AFilterThatRanDenseIsTriedAgainPastTheStretchAWiderOneTook) {
  // In text of five common letters a short pattern's three filter bytes
  // pass densely: the scan widens for a stretch of 64 KiB, tries the three
  // again past it, and hands back to a wider filter once they run dense
  // again, some 4 to 7 KiB on. One occurrence moves across both places
  // forwards, another backwards; each search starts from a fresh handle.
  std::mt19937 rng(79);
  const std::string noise = RandomString(rng, "etaoi", 160 * 1024);
  const std::string pattern = "tieatoaie";
  const auto fresh = [&](auto search, const char* at, std::int32_t n) {
    const HFIND h = SetFindPattern(pattern.c_str());
    const char* found = search(h, at, n);
    FreeFindPattern(h);
    return found;
  };
  const std::pair<std::size_t, std::size_t> places[] = {{75440, 75560}, {77420, 77470}, {81720, 81820}, {82170, 82210}};
  for (const auto& [from, to] : places) {
    for (std::size_t at = from; at < to; ++at) {
      SCOPED_TRACE("at " + std::to_string(at));
      ExpectPlantedFromEitherEndFound(noise, pattern, at, fresh);
    }
  }
}

TEST(Differential, SampledSearchesMissNoAlignment) {
  // Long patterns in long regions are searched by sampling the text at a
  // stride a little below the pattern's length. One occurrence, in noise
  // that shares few 8-byte groups with it, moves across a stride in the
  // middle of the text, where both directions sample, and across the first
  // and last alignments, where the samples run out; in capitals, only the
  // searches ignoring case find it.
  std::mt19937 rng(53);
  const std::string noise = RandomString(rng, "abcdefghijklmnopqrst", 96 * 1024);
  for (const std::size_t m : {96, 193, 256}) {
    SCOPED_TRACE(m);
    const std::string planted = RandomString(rng, "abcdefghijklmnopqrst", m);
    std::string capitals = planted;
    std::transform(capitals.begin(), capitals.end(), capitals.begin(), naive::Fold);
    const std::size_t last = noise.size() - m;
    std::vector<std::size_t> places;
    for (std::size_t k = 0; k <= m; ++k) places.insert(places.end(), {k, 40000 + k, last - k});
    for (const std::string& pattern : {planted, capitals}) {
      const HFIND h = SetFindPattern(pattern.c_str());
      for (const std::size_t at : places) {
        std::string text = noise;
        text.replace(at, m, planted);
        ExpectAllSearchesAgree(h, pattern, text);
      }
      FreeFindPattern(h);
    }
  }
}

TEST(Differential, SampledSearchesMeetRepeatedGroupsInOrder) {
  // A sample that passes names the alignments where the pattern holds its
  // group. A periodic pattern holds each group several times, and two of
  // its occurrences, a period apart, can span one sample: the lower is
  // found forwards, the higher backwards. Period 24 gives four positions a
  // group; period 2 more than a sample names, which leaves the block to a
  // vector filter. Each runs one period longer than the pattern, at places
  // across a stride.
  std::mt19937 rng(61);
  const std::string noise = RandomString(rng, "abcdefghijklmnopqrst", 96 * 1024);
  const std::string period24 = RandomString(rng, "abcdefghijklmnopqrst", 24);
  for (const std::string& period : {period24, std::string("ab")}) {
    std::string pattern;
    while (pattern.size() < 96) pattern += period;
    SCOPED_TRACE(pattern);
    const HFIND h = SetFindPattern(pattern.c_str());
    for (std::size_t k = 0; k <= 96; k += 3) {
      std::string text = noise;
      text.replace(40000 + k, pattern.size() + period.size(), pattern + period);
      ExpectAllSearchesAgree(h, pattern, text);
    }
    FreeFindPattern(h);
  }
}

TEST(Differential, SamplingTakesOverWithoutACandidateWhereTheEndsNeverPass) {
  // A long pattern first tests its two ends, and where the text lacks them
  // it goes on so for a stretch past the near zone before it samples the
  // text. One occurrence near each end of the text, the only place where
  // the ends pass, moves across a few steps of the vector loop on either
  // side of that change.
  std::mt19937 rng(59);
  const std::string noise = RandomString(rng, "abcdefghijklmnopqrst", 128 * 1024);
  for (const std::size_t m : {96, 256}) {
    SCOPED_TRACE(m);
    const std::string pattern = "y" + RandomString(rng, "abcdefghijklmnopqrst", m - 2) + "z";
    const std::size_t change = 64 * m + 32 * 1024;
    const HFIND h = SetFindPattern(pattern.c_str());
    for (std::size_t at = change - 300; at < change + 300; ++at) {
      std::string text = noise;
      text.replace(at, m, pattern);
      text.replace(text.size() - m - at, m, pattern);
      ExpectAllSearchesAgree(h, pattern, text);
    }
    FreeFindPattern(h);
  }
}

// Copies of `pattern` (of the letters a to d) with its last byte changed to
// an e, end to end, at least `size` bytes: samples of either width pass
// densely, and no occurrence.
std::string NearCopies(const std::string& pattern, std::size_t size) {
  std::string nearCopy = pattern;
  nearCopy.back() = 'e';
  std::string copies;
  while (copies.size() < size) copies += nearCopy;
  return copies;
}

TEST(Differential, SamplingResumesPastAStretchOfTheRankedSearch) {
  // Near copies of a long pattern (its last byte changed) pass samples of
  // either width densely, and the ranked search takes the next 64 KB of
  // alignments before sampling is tried again. One occurrence moves across
  // the end of that stretch forwards, another across its end backwards.
  std::mt19937 rng(67);
  const std::size_t m = 96;
  const std::string pattern = RandomString(rng, "abcd", m);
  const std::string noise = NearCopies(pattern, 160 * 1024);
  // Where the first stretch ends: forwards 9544 + 64 KB; backwards
  // 154296 - 64 KB or 154360 - 64 KB, by the width of the vectors.
  const std::size_t forwardEnd = 75080;
  const std::size_t backwardEnd = 88792;
  const HFIND h = SetFindPattern(pattern.c_str());
  for (std::size_t k = 0; k < 400; ++k) {
    std::string text = noise;
    text.replace(forwardEnd - 200 + k, m, pattern);
    text.replace(backwardEnd - 200 + k, m, pattern);
    ExpectAllSearchesAgree(h, pattern, text);
  }
  FreeFindPattern(h);
}

TEST(Differential, SixteenByteGroupsOnTrialLoseNoAlignment) {
  // A search on near copies of a long pattern notes its 16-byte groups
  // dense, and the next search with the handle samples them first, on
  // trial, over 64 KB of alignments alone; in a text that lacks them it
  // goes on with 8-byte groups past the trial. One occurrence moves across
  // the end of the trial forwards, another backwards; each search is noted
  // first.
  std::mt19937 rng(71);
  const std::size_t m = 96;
  const std::string pattern = RandomString(rng, "abcd", m);
  const std::string dense = NearCopies(pattern, 160 * 1024);
  const std::string sparse = RandomString(rng, "abcdefghijklmnopqrst", 160 * 1024);
  // Where the trial ends: forwards 6144 + 64 KB; backwards 157536 - 64 KB
  // or 157728 - 64 KB, by the width of the vectors.
  const std::size_t forwardEnd = 71680;
  const std::size_t backwardEnd = 92096;
  const HFIND h = SetFindPattern(pattern.c_str());
  const auto noted = [&](auto search, const std::string& text) {
    EXPECT_EQ(Find(h, dense.data(), static_cast<std::int32_t>(dense.size())), nullptr);
    return search(text);
  };
  const auto first = [&](const std::string& text) {
    return Offset(Find(h, text.data(), static_cast<std::int32_t>(text.size())), text.data());
  };
  const auto last = [&](const std::string& text) {
    const auto n = static_cast<std::int32_t>(text.size());
    return Offset(FindBackward(h, text.data() + n - 1, n), text.data());
  };
  for (std::size_t k = 0; k < 400; ++k) {
    std::string text = sparse;
    text.replace(forwardEnd - 200 + k, m, pattern);
    text.replace(backwardEnd - 200 + k, m, pattern);
    ForEachIsa([&] {
      EXPECT_EQ(noted(first, text), naive::First(text, pattern, false));
      EXPECT_EQ(noted(last, text), naive::Last(text, pattern, false));
    });
  }
  FreeFindPattern(h);
}

TEST(Differential, AGroupSetKeptByTheThreadServesOnlyAnEqualPattern) {
  // A thread keeps the sets of a long pattern's groups that its sampled
  // searches built last, for its next searches with that pattern. Here one
  // thread searches, in turn, another pattern of the same length; another
  // of 120 bytes, which leaves the 128-byte pattern's last bytes behind its
  // own in the kept copy; the 128-byte pattern's first 120 bytes; and the
  // 128-byte pattern again, then through a second handle once the first is
  // freed. Each occurrence moves across a stride of the sampled search,
  // forwards, then backwards (a set of each direction of its own).
  std::mt19937 rng(73);
  const std::string letters = "abcdefghijklmnopqrst";
  const std::string noise = RandomString(rng, letters, 200 * 1024);
  const std::string longer = RandomString(rng, letters, 128);
  const std::string sameLength = RandomString(rng, letters, 128);
  const std::string between = RandomString(rng, letters, 120);
  const std::string prefix = longer.substr(0, 120);
  const std::string order[] = {longer, sameLength, longer, between, prefix, longer};
  std::vector<HFIND> handles;
  for (const std::string& pattern : order) handles.push_back(SetFindPattern(pattern.c_str()));
  const auto expectEachFound = [&](bool backward) {
    for (std::size_t k = 0; k <= 121; ++k) {
      for (std::size_t i = 0; i < handles.size(); ++i) {
        std::string text = noise;
        text.replace(100000 + k, order[i].size(), order[i]);
        const auto n = static_cast<std::int32_t>(text.size());
        const char* hit =
            backward ? FindBackward(handles[i], text.data() + n - 1, n) : Find(handles[i], text.data(), n);
        EXPECT_EQ(Offset(hit, text.data()), static_cast<long>(100000 + k)) << "pattern " << i << ", k " << k;
      }
    }
  };
  ForEachIsa([&] {
    expectEachFound(false);
    expectEachFound(true);
  });
  const HFIND again = SetFindPattern(longer.c_str());
  for (const HFIND h : handles) FreeFindPattern(h);
  handles.assign(1, again);
  ForEachIsa([&] {
    expectEachFound(true);  // as the kept set was built: by the freed handle's last search
    expectEachFound(false);
  });
  FreeFindPattern(again);
}

// Runs `body` on a thread with a stack of `bytes` (on Windows, a thread's
// default of 1 MB), so that a search whose stack grows with its text fails
// on a text of a few megabytes.
void OnSmallStack(std::size_t bytes, const std::function<void()>& body) {
#if defined(_WIN32)
  (void)bytes;
  std::thread(body).join();
#else
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
#endif
}

TEST(Differential, NearCopiesOfThePatternKeepTheStackBounded) {
  // A text of copies of the pattern, each with one byte changed to one the
  // pattern lacks, turns every filter dense in turn: the samples, the
  // ranked pair, four bytes, the samples again. Each such hand-over once
  // nested another search and its table on the stack, and 300 KB of this
  // text overflowed a stack of 256 KB. Here 4 MB run on a stack of 512 KB,
  // for patterns that sample from the start and one that samples only where
  // its filters run dense, with one occurrence in the middle.
  std::mt19937 rng(67);
  for (const std::size_t m : {24, 100, 256}) {
    SCOPED_TRACE(m);
    const std::string pattern = RandomString(rng, "abcdefghijklmnopqrstuvwxyz", m);
    std::string text;
    while (text.size() < 4 * 1024 * 1024) {
      std::string copy = pattern;
      copy[rng() % m] = '#';
      text += copy;
    }
    text.replace(text.size() / 2, m, pattern);
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(), naive::Fold);
    std::string foldedPattern = pattern;
    std::transform(foldedPattern.begin(), foldedPattern.end(), foldedPattern.begin(), naive::Fold);
    const auto found = [](std::size_t at) { return at == std::string::npos ? -1L : static_cast<long>(at); };
    const long first = found(text.find(pattern));
    const long last = found(text.rfind(pattern));
    const long firstIC = found(folded.find(foldedPattern));
    const long lastIC = found(folded.rfind(foldedPattern));
    const HFIND h = SetFindPattern(pattern.c_str());
    const char* begin = text.data();
    const char* end = begin + text.size() - 1;
    const auto slen = static_cast<std::int32_t>(text.size());
    OnSmallStack(512 * 1024, [&] {
      ForEachIsa([&] {
        EXPECT_EQ(Offset(Find(h, begin, slen), begin), first);
        EXPECT_EQ(Offset(FindIC(h, begin, slen), begin), firstIC);
        EXPECT_EQ(Offset(FindBackward(h, end, slen), begin), last);
        EXPECT_EQ(Offset(FindBackwardIC(h, end, slen), begin), lastIC);
      });
    });
    FreeFindPattern(h);
  }
}

TEST(Differential, HostileInputsStayCorrect) {
  // Runs of one byte against patterns of that byte with one other, and
  // periodic texts against patterns that almost repeat them: inputs where
  // candidates pass every cheap test and fail late, so that the searches
  // must hand over to their fallbacks. Each text holds one real occurrence
  // far from both ends, found only after the hand-over.
  const std::string run(64 * 1024, 'a');
  std::string periodic;
  while (periodic.size() < 64 * 1024) periodic += std::string(255, 'a') + "b";
  std::string abab;
  while (abab.size() < 64 * 1024) abab += "ab";
  struct Row {
    const char* name;
    std::string text;
    std::string pattern;
  };
  const Row rows[] = {
      {"one other byte first", run, "b" + std::string(255, 'a')},
      {"one other byte last", run, std::string(255, 'a') + "b"},
      {"one other byte in the middle", run, std::string(128, 'a') + "b" + std::string(127, 'a')},
      {"run longer than the period", periodic, std::string(256, 'a')},
      {"period broken at the end", abab, std::string(254, 'a') + "ba"},
      {"two-byte period broken", abab, [] {
         std::string p;
         while (p.size() < 254) p += "ab";
         return p + "aa";
       }()},
      // Every filter byte the kernels pick matches at every even alignment
      // and the break comes late, so vector filters, then Boyer-Moore, all
      // exceed their budgets and the linear scan finishes the search.
      {"period broken in the middle", abab, [] {
         std::string head, tail;
         while (head.size() < 128) head += "ab";
         while (tail.size() < 126) tail += "ab";
         return head + "aa" + tail;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool upper : {false, true}) {
      std::string pattern = row.pattern;
      if (upper) {
        for (char& c : pattern) c = static_cast<char>(c - 32);  // only FindIC and FindBackwardIC match
      }
      // The one real occurrence lies far from both ends.
      const std::string text = row.text + row.pattern + row.text;
      const HFIND h = SetFindPattern(pattern.c_str());
      ExpectAllSearchesAgree(h, pattern, text);
      FreeFindPattern(h);
    }
  }
}

TEST(Differential, HandOverResumesAtTheFirstUnverifiedAlignment) {
  // (ab)* against (ab)^128 with a `b` for the `a` at 200: every even
  // alignment passes the vector filter (the pattern's ends, its middle and
  // its second byte) and fails 200 bytes in, so that the filter hands over
  // to its fallback after its first half step. The one occurrence moves
  // across that place, forwards from the start and backwards from the end,
  // so that for some placement it is the first alignment the fallback
  // takes on: resuming one alignment late would miss it. A leading byte
  // gives the occurrence the other parity.
  std::string pattern;
  while (pattern.size() < 256) pattern += "ab";
  pattern[200] = 'b';
  const auto pairs = [](std::size_t n) {
    std::string s;
    while (s.size() < 2 * n) s += "ab";
    return s;
  };
  const auto expectFoundAt = [](HFIND h, const std::string& text, long at) {
    const char* first = text.data();
    const auto slen = static_cast<std::int32_t>(text.size());
    ASSERT_EQ(Offset(Find(h, first, slen), first), at);
    ASSERT_EQ(Offset(FindIC(h, first, slen), first), at);
    ASSERT_EQ(Offset(FindBackward(h, first + slen - 1, slen), first), at);
    ASSERT_EQ(Offset(FindBackwardIC(h, first + slen - 1, slen), first), at);
  };
  const HFIND h = SetFindPattern(pattern.c_str());
  ForEachIsa([&] {
    for (const std::string lead : {"", "b"}) {
      for (std::size_t n = 0; n < 100; ++n) {
        SCOPED_TRACE("forwards, " + std::to_string(n));
        expectFoundAt(h, lead + pairs(n) + pattern + pairs(600), static_cast<long>(lead.size() + 2 * n));
      }
      // Backwards the place depends on where the region ends and on where
      // vectors start, which the offset of the occurrence varies.
      for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n = 0; n < 80; ++n) {
          SCOPED_TRACE("backwards, " + std::to_string(offset) + ", " + std::to_string(n));
          expectFoundAt(h, lead + pairs(600 + offset) + pattern + pairs(n),
                        static_cast<long>(lead.size() + 1200 + 2 * offset));
        }
      }
    }
  });
  FreeFindPattern(h);
}

TEST(Differential, AByteThePatternLacksRulesOutOnlyTheAlignmentsSpanningIt) {
  // a^m against runs of `a` shorter than m broken by `b`: every alignment
  // within a run passes the filter and fails where the run ends, and one
  // that fails a vector or more in (backwards: a vector or more before its
  // end) rules out the other alignments in its step that span that `b`.
  // The one occurrence, a run of exactly m, starts just past the `b` an
  // earlier candidate failed on (forwards) or ends just below the `b` a
  // higher candidate failed on (backwards), at every distance from that
  // candidate and from where the region's vectors start: ruling out one
  // alignment too many misses it.
  for (const std::size_t m : {40, 100}) {
    const std::string pattern(m, 'a');
    std::string runs;
    for (int k = 0; k < 4; ++k) runs += std::string(m - 1, 'a') + "b";
    const HFIND h = SetFindPattern(pattern.c_str());
    ForEachIsa([&] {
      for (std::size_t r = 0; r < m; ++r) {
        const std::string forwards = std::string(r, 'a') + "b" + pattern + "b" + runs;
        const std::string backwards = runs + "b" + pattern + "b" + std::string(r, 'a');
        const long occurrence[] = {static_cast<long>(r + 1), static_cast<long>(runs.size() + 1)};
        for (std::size_t offset = 0; offset < 32; ++offset) {
          SCOPED_TRACE(std::to_string(m) + ", " + std::to_string(r) + ", " + std::to_string(offset));
          for (int k = 0; k < 2; ++k) {
            const std::string buffer = std::string(offset, 'b') + (k == 0 ? forwards : backwards);
            const char* first = buffer.data() + offset;
            const auto slen = static_cast<std::int32_t>(buffer.size() - offset);
            const char* last = first + slen - 1;
            ASSERT_EQ(Offset(Find(h, first, slen), first), occurrence[k]);
            ASSERT_EQ(Offset(FindIC(h, first, slen), first), occurrence[k]);
            ASSERT_EQ(Offset(FindBackward(h, last, slen), first), occurrence[k]);
            ASSERT_EQ(Offset(FindBackwardIC(h, last, slen), first), occurrence[k]);
          }
        }
      }
    });
    FreeFindPattern(h);
  }
}

}  // namespace
