// The set of a pattern's groups of 8 (or 16) bytes, for the sampled search
// of long patterns: one group of text sampled every m - 7 (m - 15) bytes
// rules out all the alignments whose occurrence would span it whole, unless
// the pattern holds that group; where it does, the positions of the group
// in the pattern name the alignments to verify. Internal linkage, as in the
// stages that use it.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "findstruct.h"
#include "kernels.h"

namespace tarnik {
namespace {

// A sample that passes names at most this many alignments to verify
// (GroupSet::Positions); a group repeated more often in the pattern (a run
// of one byte, a short period) leaves its window to a vector filter.
constexpr int kMaxGroupPositions = 8;

// A table of the groups' hashes, a byte each, kept by the thread (see
// KeptGroups) or on the stack of the search that builds it: a group of the
// pattern always tests present, any other mostly absent (a pattern of 256
// bytes sets at most 249 of the 2^14 entries, so about one group in 65
// passes by chance). A byte is one load to test, where a bitmap's bit took
// two more shifts through the one shift register (16 KB against 2 KB to
// clear; the sampling loop's instructions 1.8x fewer, 256-byte patterns
// 1.05x to 1.18x faster). Ignoring case, every byte has its case bit set
// before it is hashed, which maps both cases of a letter together; it also
// merges a few pairs of other bytes, which only lets more groups pass.
//
// Beside it, an index of every group's positions in the pattern (open
// addressing on the same hash), entered in the order in which a search in
// direction kBackward meets their alignments: a passing sample then costs
// a lookup and the verification of the few alignments it names, where a
// vector filter over its m - 7 alignments cost about 400 instructions.
template <bool kFolded, bool kBackward = false, int kGroupBytes = 8>
class GroupSet {
 public:
  static_assert(kGroupBytes == 8 || kGroupBytes == 16);

  GroupSet(const unsigned char* pattern, int m) : pattern_(pattern) {
    const int groups = m - kGroupBytes + 1;
    // Forwards the highest position names the lowest alignment.
    for (int k = 0; k < groups; ++k) Enter(kBackward ? k : groups - 1 - k);
  }

  // A kept set serves a search of an equal pattern at another address.
  void Adopt(const unsigned char* pattern) { pattern_ = pattern; }

  // Whether the group at `at` may be one of the pattern's.
  bool Holds(const unsigned char* at) const { return Bit(at) != 0; }

  // The positions in the pattern of the group at `at`, in the order the
  // search meets the alignments `at - j`, into `out`; how many, or -1 where
  // there are more than kMaxGroupPositions.
  int Positions(const unsigned char* at, std::uint16_t (&out)[kMaxGroupPositions]) const {
    int count = 0;
    for (unsigned slot = Slot(at);; slot = (slot + 1) % kSlots) {
      const int entry = slots_[slot];
      if (entry == 0) return count;
      if (!Same(pattern_ + entry - 1, at)) continue;
      if (count == kMaxGroupPositions) return -1;
      out[count++] = static_cast<std::uint16_t>(entry - 1);
    }
  }

  // The first of the samples `sample`, `sample + stride`, ... that may be
  // one of the pattern's groups, taken four at a time up to the four that
  // starts at `last` (backwards the stride is negative), or the first of
  // the four past it where none does. Out of line, so that its loop has the
  // registers to itself: inlined in the search, it reloaded its stride and
  // bounds from the stack every step.
  const unsigned char* FirstStepHolding(const unsigned char* sample, const unsigned char* last,
                                        std::int64_t stride) const {
    if (stride >= kLineBytes || stride <= -kLineBytes) return FirstStepHoldingFetching(sample, last, stride);
    return FirstStepHoldingNear(sample, last, stride);
  }

 private:
  // Samples less than a cache line apart, which the machine's own
  // prefetchers keep ahead of.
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
  __attribute__((noinline)) const unsigned char* FirstStepHoldingFetching(const unsigned char* sample,
                                                                          const unsigned char* last,
                                                                          std::int64_t stride) const {
    const std::int64_t step = 4 * stride;
    // The samples the loop fetches are those it tests kFetchSteps on, at
    // the same distances from one pointer as the samples it tests.
    for (const unsigned char* ahead = sample + kFetchSteps * step;; sample += step, ahead += step) {
      if (kBackward ? ahead < last : ahead > last) break;
      for (int k = 0; k < 4; ++k) __builtin_prefetch(ahead + k * stride);
      if (AnyHolds(sample, stride)) return sample;
    }
    return FirstStepHoldingNear(sample, last, stride);
  }

  static constexpr std::int64_t kLineBytes = 64;
  static constexpr std::int64_t kFetchSteps = 4;

  bool AnyHolds(const unsigned char* sample, std::int64_t stride) const {
    return (Bit(sample) | Bit(sample + stride) | Bit(sample + 2 * stride) | Bit(sample + 3 * stride)) != 0;
  }

  static constexpr int kHashBits = 14;

  // 1 or 0: the tests of several samples combine without a branch each.
  __attribute__((always_inline)) unsigned Bit(const unsigned char* at) const { return present_[Hash(at)]; }

  __attribute__((always_inline)) static std::uint64_t Load(const unsigned char* at) {
    std::uint64_t group;
    std::memcpy(&group, at, sizeof group);
    return group;
  }
  // Ignoring case, every byte with its case bit set.
  static std::uint64_t Folded(std::uint64_t group) { return kFolded ? group | 0x2020202020202020u : group; }
  // A 16-byte group's second half is multiplied on its own before it is
  // mixed in, so that a group and its halves swapped hash apart.
  __attribute__((always_inline)) static std::uint64_t Product(const unsigned char* at) {
    std::uint64_t mixed = Folded(Load(at));
    if constexpr (kGroupBytes == 16) mixed ^= Folded(Load(at + 8)) * 0xC2B2AE3D27D4EB4Fu;
    return mixed * 0x9E3779B97F4A7C15u;
  }
  // Whether the groups at a and b are equal (folded ignoring case).
  static bool Same(const unsigned char* a, const unsigned char* b) {
    if (Folded(Load(a)) != Folded(Load(b))) return false;
    return kGroupBytes == 8 || Folded(Load(a + 8)) == Folded(Load(b + 8));
  }
  __attribute__((always_inline)) static unsigned Hash(const unsigned char* at) {
    return static_cast<unsigned>(Product(at) >> (64 - kHashBits));
  }

  // Twice the slots of the longest pattern's groups, so that a lookup
  // that finds none meets an empty slot within a few.
  static constexpr int kSlotBits = 9;
  static constexpr unsigned kSlots = 1u << kSlotBits;
  static_assert(2 * (kMaxPatternLength - kGroupBytes + 1) <= kSlots);
  static unsigned Slot(const unsigned char* at) { return static_cast<unsigned>(Product(at) >> (64 - kSlotBits)); }
  // Equal groups take slots in the order they are entered, along one
  // chain, and a lookup walks it from its start. A group is entered at most
  // kMaxGroupPositions + 1 times, enough for a lookup to tell that it has
  // more positions than it names: entered at each of its 248 positions in a
  // run of one byte, each entry walked past all before it, and building
  // the index cost twice the search of 1 MB of that byte.
  void Enter(int j) {
    const std::uint64_t product = Product(pattern_ + j);
    present_[product >> (64 - kHashBits)] = 1;
    int same = 0;
    unsigned slot = static_cast<unsigned>(product >> (64 - kSlotBits));
    for (; slots_[slot] != 0; slot = (slot + 1) % kSlots) {
      if (Same(pattern_ + slots_[slot] - 1, pattern_ + j) && ++same > kMaxGroupPositions) return;
    }
    slots_[slot] = static_cast<std::uint16_t>(j + 1);
  }

  const unsigned char* pattern_;  // the pattern searched, whose bytes the set was built from
  std::uint8_t present_[1 << kHashBits] = {};
  std::uint16_t slots_[kSlots] = {};  // a position + 1, 0 for none
};

// This thread's kept set of the pattern's groups for this case mode and
// direction, built where the one kept is another's; null where the thread
// has none.
template <bool kFolded, bool kBackward, int kGroupBytes>
const GroupSet<kFolded, kBackward, kGroupBytes>* KeptGroups(const unsigned char* pattern, int m) {
  using Set = GroupSet<kFolded, kBackward, kGroupBytes>;
  static_assert(sizeof(Set) <= kGroupSetBytes && alignof(Set) <= 8);
  KeptGroupSet* const sets = ThreadKeptGroupSets();
  if (sets == nullptr) return nullptr;
  KeptGroupSet& kept = sets[kGroupBytes == 16 ? 1 : 0];
  const std::uint32_t mode = kKeptSet | (kFolded ? 2u : 0u) | (kBackward ? 4u : 0u);
  if (kept.mode == mode && kept.length == m && std::memcmp(kept.bytes, pattern, m) == 0) {
    Set* const set = std::launder(reinterpret_cast<Set*>(kept.set));
    set->Adopt(pattern);
    return set;
  }
  const Set* const set = new (kept.set) Set(pattern, m);
  std::memcpy(kept.bytes, pattern, m);
  kept.length = static_cast<std::uint16_t>(m);
  kept.mode = mode;
  return set;
}

}  // namespace
}  // namespace tarnik
