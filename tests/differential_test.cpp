// All four searches against brute force, on random small-alphabet texts and
// random sub-regions of them, where near-misses and overlaps are common.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "naive_search.h"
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
      const auto slen = static_cast<std::int32_t>(length);
      const char* first = region.data();
      const char* last = first + length - 1;

      const HFIND h = SetFindPattern(pattern.c_str());
      ASSERT_NE(h, 0);
      SCOPED_TRACE("pattern '" + pattern + "' region '" + std::string(region) + "'");
      EXPECT_EQ(Offset(Find(h, first, slen), first), naive::First(region, pattern, false));
      EXPECT_EQ(Offset(FindIC(h, first, slen), first), naive::First(region, pattern, true));
      EXPECT_EQ(Offset(FindBackward(h, last, slen), first), naive::Last(region, pattern, false));
      EXPECT_EQ(Offset(FindBackwardIC(h, last, slen), first), naive::Last(region, pattern, true));
      FreeFindPattern(h);
    }
  }
}

TEST(Differential, PatternsBeyond256BytesSearchWithTheirFirst256) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::string text = RandomString(rng, "ab", 400);
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, 100)(rng);
    // The first 256 bytes come from the text; the tail is absent from it.
    const std::string pattern = text.substr(at, 256) + std::string(40, 'z');
    const HFIND h = SetFindPattern(pattern.c_str());
    const char* first = text.data();
    const auto slen = static_cast<std::int32_t>(text.size());
    EXPECT_EQ(Offset(Find(h, first, slen), first), naive::First(text, pattern, false));
    EXPECT_EQ(Offset(FindBackwardIC(h, first + slen - 1, slen), first),
              naive::Last(text, pattern, true));
    FreeFindPattern(h);
  }
}

}  // namespace
