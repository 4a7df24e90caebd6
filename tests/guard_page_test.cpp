// Every search, with every instruction set's kernels, over regions flush
// against an inaccessible page, for every pattern length: a read past the
// region's last byte or before its first faults. The regions end (or begin) with a near-miss or an occurrence, so
// the searches work right up to the edge.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "each_isa.h"
#include "guarded_region.h"
#include "kernels.h"
#include "naive_search.h"
#include "pattern_words.h"
#include "tarnik.h"

namespace {

using SearchFn = LPSTR(TARNIK_API*)(HFIND, const char*, std::int32_t);

struct Search {
  const char* name;
  SearchFn fn;
  bool backward;
  bool ic;
};
const Search kSearches[] = {{"Find", Find, false, false},
                            {"FindIC", FindIC, false, true},
                            {"FindBackward", FindBackward, true, false},
                            {"FindBackwardIC", FindBackwardIC, true, true}};

// Letters in both cases, and a byte rare in typical texts, which the
// kernels filter on first.
std::string Random(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'a');
  for (char& c : s) c = "aAbB\x01"[std::uniform_int_distribution<>(0, 4)(rng)];
  return s;
}

constexpr std::size_t kLongestRegion = 96 * 1024 + 1;

// Region lengths for pattern length m: every length up to 300 for short
// patterns, and all around m and the 16- and 32-byte vector widths beyond it.
std::set<std::size_t> RegionLengths(std::size_t m) {
  std::set<std::size_t> lengths = {0, 1, 2, 300};
  // Long regions only for lengths at and around the vector widths: they cost
  // far more and find nothing the short ones miss.
  if (m <= 4 || (m + 1) % 16 <= 2 || m == 255 || m == 256) {
    lengths.insert({4095, 4096, 4097, 65537});
  }
  // Long enough for the longest patterns to sample the text past the near
  // zone.
  if (m == 255 || m == 256) lengths.insert(kLongestRegion);
  if (m <= 40) {
    for (std::size_t n = 0; n <= 300; ++n) lengths.insert(n);
  }
  // A short pattern's scan goes on past its nearest steps four vectors a
  // step: every length that one step of 32-byte vectors can leave over.
  if (m <= 4) {
    for (std::size_t n = 1024; n < 1024 + 128; ++n) lengths.insert(n);
  }
  for (std::size_t extra : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65}) {
    lengths.insert(m + extra);
    if (m > extra) lengths.insert(m - 1 - extra);
  }
  return lengths;
}

// Regions of `length` bytes that end or begin with the pattern, whole or
// short of one byte at the edge.
std::vector<std::string> EdgeRegions(std::mt19937& rng, const std::string& pattern,
                                     std::size_t length) {
  const std::size_t m = pattern.size();
  std::vector<std::string> regions;
  std::string filler = Random(rng, length);
  regions.push_back(filler);
  if (length >= m) {
    regions.push_back(filler.substr(0, length - m) + pattern);
    regions.push_back(pattern + filler.substr(0, length - m));
  }
  if (length >= m - 1) {
    regions.push_back(filler.substr(0, length - (m - 1)) + pattern.substr(0, m - 1));
    regions.push_back(pattern.substr(1) + filler.substr(0, length - (m - 1)));
  }
  return regions;
}

long SearchIn(const Search& search, HFIND h, const char* region, std::size_t length) {
  const auto slen = static_cast<std::int32_t>(length);
  const char* hit = search.fn(h, search.backward ? region + slen - 1 : region, slen);
  return hit == nullptr ? -1 : static_cast<long>(hit - region);
}

TEST(GuardPages, NoSearchReadsOutsideItsRegion) {
  GuardedBuffer guarded(kLongestRegion);
  std::mt19937 rng(4);
  long searches = 0;
  for (std::size_t m = 1; m <= 256; ++m) {
    const std::string pattern = Random(rng, m);
    const HFIND h = SetFindPattern(pattern.c_str());
    ASSERT_NE(h, 0);
    for (std::size_t length : RegionLengths(m)) {
      for (const std::string& region : EdgeRegions(rng, pattern, length)) {
        for (const Search& search : kSearches) {
          const long expected = search.backward ? naive::Last(region, pattern, search.ic)
                                                : naive::First(region, pattern, search.ic);
          for (tarnik::Isa isa : tarnik::kAllIsas) {
            if (!tarnik::SelectKernels(isa)) continue;
            const char* kernels = tarnik::ActiveKernels().name;
            ASSERT_EQ(SearchIn(search, h, guarded.PlaceAgainstEnd(region), length), expected)
                << search.name << " (" << kernels << ") m " << m << " length " << length
                << " against the end";
            ASSERT_EQ(SearchIn(search, h, guarded.PlaceAgainstStart(region), length), expected)
                << search.name << " (" << kernels << ") m " << m << " length " << length
                << " against the start";
            searches += 2;
          }
        }
      }
    }
    FreeFindPattern(h);
  }
  tarnik::SelectKernels(tarnik::BestIsa());
  RecordProperty("searches", static_cast<int>(searches));
}

TEST(GuardPages, AWordLeftByAnotherPatternReadsNothingOutside) {
  // A search reads its handle's word before it locks the record, so a
  // caller who frees the handle meanwhile and prepares a shorter pattern
  // under the same value leaves it with the other pattern's ranked filter:
  // here a 200-byte pattern's, whose rare bytes lie at its far end, over a
  // 6-byte pattern. Each search follows one that found the pattern at the
  // very start of its region (backwards: the end), so that the near stage
  // runs too, and finds what brute force finds, flush against either page.
  const std::string longer = std::string(198, 'a') + "\x01\x02";
  const std::string pattern = "abAbab";
  const HFIND other = SetFindPattern(longer.c_str());
  const HFIND h = SetFindPattern(pattern.c_str());
  tarnik::g_patternWords[h].store(tarnik::g_patternWords[other].load());
  GuardedBuffer guarded(4096);
  std::mt19937 rng(9);
  for (std::size_t length : {6, 64, 200, 1300, 2100, 4096}) {
    const std::string filler = Random(rng, length - pattern.size());
    const std::string primer = pattern + filler + pattern;
    for (const std::string& region : {filler + pattern, pattern + filler}) {
      for (const Search& search : kSearches) {
        const long expected =
            search.backward ? naive::Last(region, pattern, search.ic) : naive::First(region, pattern, search.ic);
        ForEachIsa([&] {
          ASSERT_GE(SearchIn(search, h, primer.data(), primer.size()), 0);
          EXPECT_EQ(SearchIn(search, h, guarded.PlaceAgainstEnd(region), length), expected) << search.name;
          ASSERT_GE(SearchIn(search, h, primer.data(), primer.size()), 0);
          EXPECT_EQ(SearchIn(search, h, guarded.PlaceAgainstStart(region), length), expected) << search.name;
        });
      }
    }
  }
  FreeFindPattern(h);
  FreeFindPattern(other);
}

TEST(GuardPages, TheNearestVectorAfterANearHitReadsNothingOutside) {
  // After a search that found its pattern near where it began, the next
  // tests the nearest vector's first candidate on its own: backwards at the
  // region's top, where fewer bytes than a vector, or a word, follow it.
  // The pattern lies that many bytes below the top (above it a byte the
  // pattern lacks), for every length up to a vector and past it, flush
  // against either page. The search before has a region long enough for
  // the long scan, which notes where it found its pattern.
  GuardedBuffer guarded(4096);
  std::mt19937 rng(12);
  for (std::size_t m = 5; m <= 33; ++m) {
    const std::string pattern = Random(rng, m);
    const HFIND h = SetFindPattern(pattern.c_str());
    const std::string primer = pattern + Random(rng, 5000) + pattern;
    for (std::size_t above = 0; above <= 40; ++above) {
      const std::string filler = Random(rng, 2000);
      const std::string edge(above, 'z');
      for (const std::string& region : {filler + pattern + edge, edge + pattern + filler}) {
        for (const Search& search : kSearches) {
          const long expected =
              search.backward ? naive::Last(region, pattern, search.ic) : naive::First(region, pattern, search.ic);
          ForEachIsa([&] {
            ASSERT_GE(SearchIn(search, h, primer.data(), primer.size()), 0);
            ASSERT_EQ(SearchIn(search, h, guarded.PlaceAgainstEnd(region), region.size()), expected)
                << search.name << " m " << m << " above " << above;
            ASSERT_GE(SearchIn(search, h, primer.data(), primer.size()), 0);
            ASSERT_EQ(SearchIn(search, h, guarded.PlaceAgainstStart(region), region.size()), expected)
                << search.name << " m " << m << " above " << above;
          });
        }
      }
    }
    FreeFindPattern(h);
  }
}

// Each search over `region` with each instruction set, placed flush
// against either page, gives what brute force finds: `before` sets up each
// one so that it learns from its region, and `learned`, asked after it,
// says whether it did (the scalar kernels learn nothing).
void ExpectSearchesLearningAgree(GuardedBuffer& guarded, HFIND h, const std::string& pattern,
                                 const std::string& region, const std::function<void(const Search&)>& before,
                                 const std::function<bool()>& learned) {
  for (const Search& search : kSearches) {
    const long expected =
        search.backward ? naive::Last(region, pattern, search.ic) : naive::First(region, pattern, search.ic);
    ForEachIsa([&] {
      for (const bool againstEnd : {true, false}) {
        before(search);
        const char* placed = againstEnd ? guarded.PlaceAgainstEnd(region) : guarded.PlaceAgainstStart(region);
        EXPECT_EQ(SearchIn(search, h, placed, region.size()), expected) << search.name << " m " << pattern.size();
        if (std::string(tarnik::ActiveKernels().name) == "portable") continue;
        EXPECT_TRUE(learned()) << search.name << " m " << pattern.size() << " learned nothing";
      }
    });
  }
}

TEST(GuardPages, ANearStageLearningItsPairReadsNothingOutside) {
  // A handle whose near stages have tallied failed candidates learns its
  // pair from a sample of the region it is searching: the first 4096
  // alignments, backwards the last. Regions of exactly that many alignments
  // and more, flush against either page, with the tally set so that the
  // search under test learns at its first failed candidate: near misses at
  // either end, each the pattern with one byte changed, a third of it
  // apart, so that some keep the filter's pair. Each search follows one
  // that found the pattern at the very start of its region (backwards: the
  // end), so that the near stage runs, and on its pair: the near misses of
  // the search before may have turned the stage to four fixed bytes.
  constexpr std::size_t kSample = 4096;
  GuardedBuffer guarded(3 * kSample);
  std::mt19937 rng(11);
  const auto letters = [&](std::size_t n) {
    std::string s(n, 'a');
    for (char& c : s) c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[rng() % 62];
    return s;
  };
  const auto expectLearningReadsNothingOutside = [&](const std::string& pattern) {
    const std::size_t m = pattern.size();
    const HFIND h = SetFindPattern(pattern.c_str());
    const std::uint64_t unlearned = tarnik::g_patternWords[h].load();
    for (std::size_t count : {kSample, kSample + 1, 2 * kSample}) {
      std::string misses;
      for (std::size_t k : {std::size_t{0}, m / 3, 2 * m / 3, m - 1}) {
        misses += pattern.substr(0, k) + '#' + pattern.substr(k + 1);
      }
      const std::string region = misses + letters(count + m - 1 - 2 * misses.size()) + misses;
      const std::string primer = pattern + letters(2 * kSample) + pattern;
      const auto primed = [&](const Search& search) {
        tarnik::g_patternWords[h].store(unlearned);
        tarnik::t_nearStage = 0;
        ASSERT_GE(SearchIn(search, h, primer.data(), primer.size()), 0);
        tarnik::t_nearTally = 1u << 20;
      };
      ExpectSearchesLearningAgree(guarded, h, pattern, region, primed,
                                  [&] { return tarnik::g_patternWords[h].load() != unlearned; });
    }
    FreeFindPattern(h);
  };
  for (std::size_t m : {5, 12, 40, 200}) expectLearningReadsNothingOutside(letters(m));
  // Common letters, ranked three bytes that the stage does not test: it
  // samples for a pair in their place whatever its tally.
  expectLearningReadsNothingOutside("rom hi");
  tarnik::t_nearTally = 0;
  tarnik::t_nearStage = 0;
}

TEST(GuardPages, AShortPatternLearningItsSieveInALaterCallReadsNothingOutside) {
  // A short pattern's scans learn their sieve once they have gone far
  // enough in all, in whichever call gets there: with the thread's note of
  // the pattern due, the search under test learns as soon as its walk
  // covers a sample, from the first 4096 alignments of its region
  // (backwards: the last). Regions of about that many alignments and more,
  // flush against either page; patterns of 3 and 4 bytes (2 learn nothing)
  // without letters or rare bytes, so that the scan tests every byte and
  // both cases search alike.
  constexpr std::int64_t kSample = 4096;
  GuardedBuffer guarded(3 * kSample);
  std::mt19937 rng(13);
  const auto digits = [&](std::size_t n) {
    std::string s(n, '0');
    for (char& c : s) c = "0123456789.,:"[rng() % 13];
    return s;
  };
  for (const std::string pattern : {"2.7", "1.28", ".0.5"}) {
    const HFIND h = SetFindPattern(pattern.c_str());
    std::uint64_t key = 0;
    std::memcpy(&key, pattern.data(), pattern.size());
    for (std::int64_t count : {kSample + 300, kSample + 1000, 2 * kSample}) {
      std::string region = digits(static_cast<std::size_t>(count) + pattern.size() - 1);
      for (std::size_t at; (at = region.find(pattern)) != std::string::npos;) region[at] = ';';
      // A note of the pattern that learns at the first sample's end.
      const auto due = [&](const Search&) { tarnik::t_shortSieve = {key, 0, tarnik::kNeverDense, 0, true}; };
      ExpectSearchesLearningAgree(guarded, h, pattern, region, due,
                                  [] { return tarnik::t_shortSieve.untilLearning > 0; });
    }
    FreeFindPattern(h);
  }
  tarnik::t_shortSieve = {};
}

}  // namespace
