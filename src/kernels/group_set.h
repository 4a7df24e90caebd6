// The set of a pattern's 8-byte groups, for the sampled search of long
// patterns: one group of text sampled every m - 7 bytes rules out all the
// m - 7 alignments whose occurrence would span it whole, unless the pattern
// holds that group. Internal linkage, as in the stages that use it.
#pragma once

#include <cstdint>
#include <cstring>

namespace tarnik {
namespace {

constexpr int kGroupBytes = 8;

// A bitmap of the groups' hashes, on the stack of the search that builds
// it: a group of the pattern always tests present, any other mostly absent
// (a pattern of 256 bytes sets at most 249 of the 2^14 bits, so about one
// group in 65 passes by chance). Ignoring case, every byte has its case bit
// set before it is hashed, which maps both cases of a letter together; it
// also merges a few pairs of other bytes, which only lets more groups pass.
template <bool kFolded>
class GroupSet {
 public:
  GroupSet(const unsigned char* pattern, int m) {
    for (int j = 0; j + kGroupBytes <= m; ++j) {
      const unsigned h = Hash(pattern + j);
      bits_[h / 64] |= std::uint64_t{1} << (h % 64);
    }
  }

  // Whether the group at `at` may be one of the pattern's.
  bool Holds(const unsigned char* at) const { return Bit(at) != 0; }

  // The first of the samples `sample`, `sample + stride`, ... that may be
  // one of the pattern's groups, taken four at a time up to the four that
  // starts at `last` (backwards the stride is negative), or the first of
  // the four past it where none does. Out of line, so that its loop has the
  // registers to itself: inlined in the search, it reloaded its stride and
  // bounds from the stack every step.
  template <bool kBackward>
  const unsigned char* FirstStepHolding(const unsigned char* sample, const unsigned char* last,
                                        std::int64_t stride) const {
    if (stride >= kLineBytes || stride <= -kLineBytes) return FirstStepHoldingFetching<kBackward>(sample, last, stride);
    return FirstStepHoldingNear<kBackward>(sample, last, stride);
  }

 private:
  // Samples less than a cache line apart, which the machine's own
  // prefetchers keep ahead of.
  template <bool kBackward>
  __attribute__((noinline)) const unsigned char* FirstStepHoldingNear(const unsigned char* sample,
                                                                      const unsigned char* last,
                                                                      std::int64_t stride) const {
    const std::int64_t step = 4 * stride;
    for (; kBackward ? sample >= last : sample <= last; sample += step) {
      if (AnyHolds(sample, stride)) break;
    }
    return sample;
  }

  // Samples a cache line apart and more: the loads of the samples a few
  // steps on are started early, for the lines that the machine's own
  // prefetchers do not foresee (1.05x to 1.10x at 128 and 256 bytes). Only
  // samples that the loop tests later are fetched.
  template <bool kBackward>
  __attribute__((noinline)) const unsigned char* FirstStepHoldingFetching(const unsigned char* sample,
                                                                          const unsigned char* last,
                                                                          std::int64_t stride) const {
    const std::int64_t step = 4 * stride;
    const std::uintptr_t fetchLast = reinterpret_cast<std::uintptr_t>(last) - kFetchSteps * step;
    for (;; sample += step) {
      const auto address = reinterpret_cast<std::uintptr_t>(sample);
      if (kBackward ? address < fetchLast : address > fetchLast) break;
      for (int k = 0; k < 4; ++k) __builtin_prefetch(sample + kFetchSteps * step + k * stride);
      if (AnyHolds(sample, stride)) return sample;
    }
    return FirstStepHoldingNear<kBackward>(sample, last, stride);
  }

  static constexpr std::int64_t kLineBytes = 64;
  static constexpr std::int64_t kFetchSteps = 4;

  bool AnyHolds(const unsigned char* sample, std::int64_t stride) const {
    return (Bit(sample) | Bit(sample + stride) | Bit(sample + 2 * stride) | Bit(sample + 3 * stride)) != 0;
  }

  static constexpr int kHashBits = 14;

  // 1 or 0, as a word: the tests of several samples combine without a
  // branch each.
  __attribute__((always_inline)) std::uint64_t Bit(const unsigned char* at) const {
    const unsigned h = Hash(at);
    return bits_[h / 64] >> (h % 64) & 1;
  }

  __attribute__((always_inline)) static unsigned Hash(const unsigned char* at) {
    std::uint64_t group;
    std::memcpy(&group, at, sizeof group);
    if constexpr (kFolded) group |= 0x2020202020202020u;
    return static_cast<unsigned>(group * 0x9E3779B97F4A7C15u >> (64 - kHashBits));
  }

  std::uint64_t bits_[(1 << kHashBits) / 64] = {};
};

}  // namespace
}  // namespace tarnik
