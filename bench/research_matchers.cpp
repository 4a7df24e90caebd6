/*
 * Both matchers count in one left-to-right pass through Scan, which Count runs to the end and
 * Contains stops at the first hit. The tables a constructor builds from the pattern only rule
 * places out; MatchesAt confirms each remaining candidate, so a hash collision costs time but not
 * a wrong count. The window and stride arithmetic relies on patterns of at least
 * kResearchMinLength bytes.
 */
#include "research_matchers.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace bench {
namespace {

std::uint64_t Load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool MatchesAt(std::string_view text, std::size_t at, const std::string& pattern) {
  return std::memcmp(text.data() + at, pattern.data(), pattern.size()) == 0;
}

// A counter whose one-pass scan stops at the first occurrence for Contains.
class OnePassCounter : public Counter {
 public:
  std::uint64_t Count(std::string_view text) override { return Scan(text, false); }
  bool Contains(std::string_view text) override { return Scan(text, true) != 0; }

 protected:
  virtual std::uint64_t Scan(std::string_view text, bool first) const = 0;
};

// Needs q from 1 to 8, so that the residues fit in a byte and a q-gram in a 64-bit key, and m of
// at least 2q - 1.
class QGramFilter : public OnePassCounter {
 public:
  QGramFilter(const std::string& pattern, std::size_t q)
      : pattern_(pattern), m_(pattern.size()), q_(q), residues_(std::size_t{1} << kHashBits) {
    for (std::size_t j = 0; j + q_ <= m_; ++j) {
      std::uint64_t key = 0;
      for (std::size_t c = 0; c < q_; ++c) key |= std::uint64_t{static_cast<unsigned char>(pattern[j + c])} << (8 * c);
      // Neighbouring q-grams read from one occurrence lie q apart in the pattern and so share j
      // mod q, which is what lets Scan intersect their bits.
      residues_[Hash(key)] |= static_cast<std::uint8_t>(1u << (j % q_));
    }
  }

 protected:
  std::uint64_t Scan(std::string_view text, bool first) const override {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size(), m = m_, q = q_;
    if (n < m) return 0;
    const std::size_t extra = (m - 2 * q + 1) / q;  // q-grams after the first inside every candidate
    std::uint64_t count = 0;
    for (std::size_t i = m - 1; i < n;) {
      unsigned live = ResiduesEndingAt(t, i);
      if (live == 0) {
        // No occurrence holds this q-gram, so the next one starts after its first byte: with m =
        // 32 and q = 4 the window moves by 29.
        i += m - q + 1;
        continue;
      }
      std::size_t k = 1;
      for (std::size_t end = i; k <= extra; ++k) {
        end -= q;
        live &= ResiduesEndingAt(t, end);
        if (live == 0) break;
      }
      if (live == 0) {
        i += m - (k + 1) * q + 1;  // past the start of the q-gram no candidate shares
        continue;
      }
      // One candidate per residue, starting in [i - m + 1, i - m + q], lowest first.
      for (std::size_t at = i + 1 - m; at <= i + q - m; ++at) {
        const std::size_t residue = (i + 1 - q - at) % q;
        if ((live >> residue & 1) != 0 && at + m <= n && MatchesAt(text, at, pattern_)) {
          ++count;
          if (first) return count;
        }
      }
      // The loop above covered q starts, so the next window's first start follows on directly and
      // none is tried twice.
      i += q;
    }
    return count;
  }

 private:
  static constexpr int kHashBits = 16;

  static std::size_t Hash(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
  }
  // The residues of the q-gram t[end - q + 1, end], read as a little-endian word.
  unsigned ResiduesEndingAt(const unsigned char* t, std::size_t end) const {
    std::uint64_t key;
    // The eight-byte load ends at t[end], and the shift drops the bytes before the q-gram. For a
    // smaller end it would begin before the text, as with m = 35 and q = 4, where the first
    // window's last q-gram ends at 6.
    if (end >= 7) {
      key = Load64(t + end - 7) >> (64 - 8 * q_);
    } else {
      key = 0;
      for (std::size_t c = 0; c < q_; ++c) key |= std::uint64_t{t[end + 1 - q_ + c]} << (8 * c);
    }
    return residues_[Hash(key)];
  }

  std::string pattern_;
  std::size_t m_, q_;
  std::vector<std::uint8_t> residues_;
};

class PackedBlocks : public OnePassCounter {
 public:
  // The stride is the largest multiple of 16 not above m - 15, so that every occurrence holds a
  // whole sampled block: 16 for m = 32, 32 for m = 47.
  explicit PackedBlocks(const std::string& pattern)
      : pattern_(pattern),
        m_(pattern.size()),
        stride_(kBlock * ((m_ + 1) / kBlock - 1)),
        bits_(BucketBits(m_ - kBlock + 1)),
        heads_(std::size_t{1} << bits_, -1),
        next_(m_ - kBlock + 1, -1) {
    const auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
    // Going down and prepending leaves each chain in rising order of position, ended by -1.
    for (std::size_t j = m_ - kBlock + 1; j-- > 0;) {
      const std::size_t h = Hash(p + j);
      next_[j] = heads_[h];
      heads_[h] = static_cast<int>(j);
    }
  }

 protected:
  std::uint64_t Scan(std::string_view text, bool first) const override {
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size(), m = m_;
    std::uint64_t count = 0;
    for (std::size_t block = 0; block + kBlock <= n; block += stride_) {
      for (int j = heads_[Hash(t + block)]; j >= 0; j = next_[static_cast<std::size_t>(j)]) {
        const std::size_t offset = static_cast<std::size_t>(j);
        // Such an occurrence would start before the text, and the subtraction below would wrap
        // around.
        if (offset > block) continue;
        const std::size_t at = block - offset;
        // Counted at the first sampled block at or after its start only;
        // the block itself is compared first, as a packed compare would.
        if (at + stride_ <= block || at + m > n || !BlockMatches(t + block, offset)) continue;
        if (!MatchesAt(text, at, pattern_)) continue;
        ++count;
        if (first) return count;
      }
    }
    return count;
  }

 private:
  static constexpr std::size_t kBlock = 16;

  // At least eight buckets per pattern position keep the chains short: the 17 positions of m = 32
  // get 256 buckets.
  static int BucketBits(std::size_t blocks) {
    int bits = 8;
    while ((std::size_t{1} << bits) < 8 * blocks) ++bits;
    return bits;
  }
  bool BlockMatches(const unsigned char* block, std::size_t offset) const {
    const auto* p = reinterpret_cast<const unsigned char*>(pattern_.data()) + offset;
    return Load64(block) == Load64(p) && Load64(block + 8) == Load64(p + 8);
  }
  std::size_t Hash(const unsigned char* block) const {
    // Multiplying one half first keeps a block with two equal halves from cancelling to zero.
    const std::uint64_t mixed = Load64(block) ^ (Load64(block + 8) * 0xC2B2AE3D27D4EB4Full);
    return static_cast<std::size_t>((mixed * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }

  std::string pattern_;
  // Members are initialised in the order declared here, and the constructor computes the later
  // ones from m_ and bits_, so the order must stay.
  std::size_t m_, stride_;
  int bits_;
  std::vector<int> heads_, next_;
};

}  // namespace

std::vector<Engine> ResearchEngines() {
  // q as the papers tune it, per alphabet and length: the best of two.
  return {{"QF, q = 4", Mode::kForward, false, false,
           [](const std::string& p) { return std::make_unique<QGramFilter>(p, 4); }},
          {"QF, q = 6", Mode::kForward, false, false,
           [](const std::string& p) { return std::make_unique<QGramFilter>(p, 6); }},
          {"EPSMc", Mode::kForward, false, false,
           [](const std::string& p) { return std::make_unique<PackedBlocks>(p); }}};
}

}  // namespace bench
