// The search kernels and the choice between them.
//
// A kernel set implements the four exported searches for one instruction
// set, each a kernel behind the common entry of search_entry.h. Every kernel
// returns exactly what the Boyer-Moore loop over the record returns: the
// leftmost occurrence forwards, the one that begins highest backwards. The
// entry deals with the handle, the empty pattern and regions shorter than
// the pattern, so kernels see 1 <= m <= n.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "findstruct.h"
#include "kernel.h"
#include "tarnik.h"

namespace tarnik {

// What one search reads from the record: the pattern copy and the shift
// table of its direction and case mode.
struct Needle {
  const unsigned char* bytes;  // p, or pIC when folded
  std::uint16_t length;
  std::uint32_t ranked;        // a long pattern's ranked filter, packed (filter_choice.h)
  const std::uint16_t* shift;  // skip, skipb, skipIC or skipbIC
};

namespace {

// The needle of each direction and case mode. Internal linkage: each kernel
// file gets a copy built for its own instruction set.
template <bool kFolded>
Needle ForwardNeedle(const FINDSTRUCT& record, std::uint32_t ranked = 0) {
  return {kFolded ? record.pIC : record.p, record.plen, ranked, kFolded ? record.skipIC : record.skip};
}
template <bool kFolded>
Needle BackwardNeedle(const FINDSTRUCT& record, std::uint32_t ranked = 0) {
  return {kFolded ? record.pIC : record.p, record.plen, ranked, kFolded ? record.skipbIC : record.skipb};
}
template <bool kFolded, bool kBackward>
Needle NeedleOf(const FINDSTRUCT& record, std::uint32_t ranked) {
  return kBackward ? BackwardNeedle<kFolded>(record, ranked) : ForwardNeedle<kFolded>(record, ranked);
}

}  // namespace

// An exported search, as each kernel set implements it.
using Search = LPSTR (*)(HFIND hfind, const char* s, std::int32_t slen);

struct KernelSet {
  const char* name;
  Search find;
  Search findIC;
  Search rfind;
  Search rfindIC;
};

enum class Isa { kPortable, kSse2, kAvx2, kNeon };

// All instruction sets, from the baseline up.
inline constexpr Isa kAllIsas[] = {Isa::kPortable, Isa::kSse2, Isa::kAvx2, Isa::kNeon};

bool CpuSupports(Isa isa);
Isa BestIsa();

// The kernels every search uses from now on. Returns false, changing
// nothing, when this CPU lacks the instruction set. The first search selects
// the best; tests force each in turn.
bool SelectKernels(Isa isa);

// Until a set is selected, the active one is a stand-in whose searches
// select the best and search with it, so that the exported functions test
// nothing and jump straight to the active set's entry.
extern std::atomic<const KernelSet*> g_activeKernels;

inline const KernelSet& ActiveKernels() { return *g_activeKernels.load(std::memory_order_relaxed); }

// Per-instruction-set kernel sets.
const KernelSet& PortableKernels();
const KernelSet& Sse2Kernels();
const KernelSet& Avx2Kernels();
const KernelSet& NeonKernels();

// ---- Shared scalar building blocks (compiled for the baseline) -------------

// The last byte equal to b among the n at text, or null: the C library's
// memrchr where it has one.
const unsigned char* FindLastByte(const unsigned char* text, unsigned char b, std::int64_t n);

// Where a vector kernel's candidates keep failing late, it hands the rest of
// the text to the Boyer-Moore loop over the record's tables, which skips
// where no cheap filter can (a run of a byte the pattern lacks). That loop
// is guarded the same way and hands over in turn to a linear-time scan
// (Knuth-Morris-Pratt over at most 256 pattern bytes), so that no hostile
// text makes a search quadratic.
std::int64_t FallbackFind(const Needle& needle, const unsigned char* text, std::int64_t n, bool folded);
std::int64_t FallbackRFind(const Needle& needle, const unsigned char* text, std::int64_t n, bool folded);

// Pattern positions whose bytes are expected to be rare in texts, for a
// candidate filter that tests them all at once: the rarest first, each of a
// byte value not chosen before while there are such, spread out after that.
// A filter widens up to kMaxFilterBytes as it finds its candidates dense,
// and where even that many pass densely (text of few distinct bytes), to
// kWideFilterBytes.
constexpr int kMaxFilterBytes = 4;
constexpr int kWideFilterBytes = 8;
// Full-width fields: built from 16-bit stores and returned in registers, the
// record stalled every search on store-to-load forwarding. A choice of more
// places than the pattern has repeats its last place up to the width asked
// for, so that a probe of that width finds a position in every entry it
// reads without clamping its index.
struct FilterPositions {
  int count;  // 1 for a one-byte pattern, else 2 to kWideFilterBytes
  int at[kWideFilterBytes];
};
FilterPositions ChooseFilterPositions(const Needle& needle, bool folded, int wanted);

// The filter a long pattern's vector searches start with, ranked as the
// pattern is prepared: a host that counts a frequent pattern's occurrences
// calls again and again with it, and ranking in each call was up to a third
// of the call.
struct RankedFilter {
  int width;  // 1: the rarest byte alone, 2: the pair, 3: and a third
  FilterPositions chosen;
};

// Whether this thread's next search of a long pattern in a long region
// looks near where it begins first (and in the nearest vector before
// that), and whether its searches that test the ranked bytes without the
// long scan's set-up test four fixed bytes instead for a while (see
// kNearAlignments, kNearestChecks and kNearDenseSpacing).
extern __thread std::uint32_t t_nearStage TARNIK_KERNEL_INTERNAL TARNIK_KERNEL_TLS_MODEL;

// The bytes that this thread's near stages with a ranked pair not yet
// learned have examined for failed candidates, since it last learned a
// pair from the text (see kNearLearningWork).
extern __thread std::uint32_t t_nearTally TARNIK_KERNEL_INTERNAL TARNIK_KERNEL_TLS_MODEL;

// Whether a sampled search is on this thread's stack (sampled_search.h):
// the searches it hands over to do not sample again.
extern __thread std::uint32_t t_samplingOnStack TARNIK_KERNEL_INTERNAL TARNIK_KERNEL_TLS_MODEL;

// The pattern (the address of its bytes) whose 16-byte groups this thread's
// sampled search last found dense, and how many more of its searches here
// start with them (sampled_search.h).
extern __thread const unsigned char* t_denseWideGroups TARNIK_KERNEL_INTERNAL TARNIK_KERNEL_TLS_MODEL;
extern __thread std::uint32_t t_wideFirstSearches TARNIK_KERNEL_INTERNAL TARNIK_KERNEL_TLS_MODEL;

// A set of a long pattern's groups (group_set.h) that this thread built
// last, kept for its next sampled searches with that pattern: a host
// counting a long pattern's occurrences calls once per occurrence, and
// building a set cost about a scan of 16 KB of text each time. One for
// each width of group, allocated at the thread's first sampled search.
constexpr std::size_t kGroupSetBytes = 18 * 1024;
struct KeptGroupSet {
  std::uint32_t mode = 0;  // 0 for none; else kKeptSet, with the case mode and direction above it
  std::uint16_t length = 0;
  unsigned char bytes[kMaxPatternLength];
  // No more than the default new aligns: MinGW's over-aligned new and delete disagree.
  alignas(8) unsigned char set[kGroupSetBytes];
};
constexpr std::uint32_t kKeptSet = 1;
// The thread's kept sets, 8-byte groups first, or null where allocating
// them failed (its searches then build each set on their stack).
KeptGroupSet* ThreadKeptGroupSets() TARNIK_KERNEL_INTERNAL;

// The sieve this thread's whole-pattern searches learned for the pattern
// of 3 or 4 bytes they last searched far (short_patterns.h): a host
// searches many texts of one kind with one handle, most of its calls too
// short to learn in, and the sieve learned in one serves the next.
struct ShortSieveNote {
  std::uint64_t pattern;  // its bytes, with the case mode above them; 0 for none
  std::int64_t untilLearning;  // bytes its scans go before they learn
  std::int64_t denseAt;  // untilLearning when its sieve last proved dense
  std::uint8_t positions;  // the sieve's positions, a bit each (none: every byte)
  bool learned;  // whether they were learned (or dropped); else the rare bytes'
};
extern __thread ShortSieveNote t_shortSieve TARNIK_KERNEL_INTERNAL TARNIK_KERNEL_TLS_MODEL;
// denseAt of a note whose sieve has not proved dense since the note was
// made or last learned.
constexpr std::int64_t kNeverDense = std::numeric_limits<std::int64_t>::max();

// A filter this thread's last search learned from the text it read, for
// the search's entry to keep in the handle's word: the word it replaces in
// the low half, the learned one in the high half, or 0 (learned_filter.h).
extern __thread std::uint64_t t_learnedFilter TARNIK_KERNEL_INTERNAL TARNIK_KERNEL_TLS_MODEL;

// Where a two-byte filter passes more than one alignment in this many (a
// text of few distinct bytes, two common letters ignoring case), the
// kernels switch to four bytes (English ignoring case, 16 and 32 bytes:
// 2.7x the rate of a spacing of 48; exact searches within noise).
constexpr std::int64_t kDenseCandidateSpacing = 1024;
// A long scan learns its pair from the text (learned_filter.h) once one
// step in this many passes for the confirming bytes to reject (against one
// in 2: protein ignoring case 1.43x, Latin-accented 1.06-1.17x, other kinds
// 0.97-1.09x geometric mean, each within its noise).
constexpr std::int64_t kLearnAtUnconfirmedSteps = 8;
// A filter past learning widens (a learned pair learns again) once one
// step in this many passes for the confirming bytes to reject: each costs
// a branch mispredicted, more than the wider filter's tests (against one in
// 2: protein 1.10-1.14x, C++ headers ignoring case 1.05-1.08x, the other
// kinds 0.96-1.03x geometric mean in either order, within their noise; a
// pattern found every 4 KB of upper-case text, widened to eight bytes,
// 0.89x).
constexpr std::int64_t kDenseAtUnconfirmedSteps = 4;
// A kept learned pair found dense is learned again, and the better pair
// kept, where that many alignments or more are left: learning costs
// about a microsecond (half of each call for a pattern found every 12 KB
// when every scan learned again), the time to read 40 KB or more of text.
constexpr std::int64_t kLearnAgainWithAlignmentsLeft = 64 * 1024;
// A scan that finds its pattern within this many alignments of learning
// again (what learning costs to read), or learns no better pair, learned in
// vain; one that goes on kLearnedAgainPaidWithin or more counts from 0
// again; after kInVainBeforeSettling scans in vain in a row, the handle
// settles. Each scan learning again in vain ran at 0.38x in DNA-like text,
// m = 6, and 0.13x for a pattern found every 12 KB (XML, m = 16); a Greek
// pattern found every 64 KB, reset by each scan that went past 16 KiB,
// ran at 0.42x. Settling at the first such scan left a JSON pattern,
// searched backward at m = 32, on a pair dense in most of the file (0.37x
// forward), where its next scan, over the rest of the file, gains from
// learning again.
constexpr std::int64_t kLearnedAgainInVainWithin = 64 * 1024;
constexpr std::int64_t kLearnedAgainPaidWithin = 256 * 1024;
constexpr int kInVainBeforeSettling = 3;

// Verification work a search may spend on failed candidates before it moves
// to its next stage (from a vector filter to the Boyer-Moore loop, from
// that to the linear scan): a fixed allowance plus this many bytes per byte
// of text passed. Typical texts never come near it; the hostile ones (a run
// of one byte against a pattern of that byte with one other somewhere in
// it) exceed it within a few kilobytes, and each stage's budget keeps the
// total work linear. A vector filter that changes its bytes on the way
// keeps the work counted so far, so that a hostile text pays the allowance
// once per stage, not once per filter. The allowance is what a hostile text
// costs in every search, however short: 4 KB of verification is about a
// microsecond, in which Boyer-Moore crosses far more of such a text.
constexpr std::int64_t kGuardAllowance = 4 * 1024;
constexpr std::int64_t kGuardBytesPerTextByte = 4;

}  // namespace tarnik
