// The searchers the benchmark measures, each behind one interface: prepare
// for a pattern, then count its occurrences in a text the way a host counts
// them with TARNIK's API. Forwards, after a hit at offset k the next search
// starts at k + 1; backwards, the next region ends one byte before the
// hit's last byte. Either way every occurrence is counted once, overlapping
// ones included.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

enum class Mode { kForward, kForwardIC, kBackward, kBackwardIC };
constexpr Mode kAllModes[] = {Mode::kForward, Mode::kForwardIC, Mode::kBackward, Mode::kBackwardIC};
const char* ModeName(Mode mode);

class Counter {
 public:
  virtual ~Counter() = default;
  // The text is the whole of a std::string, so text.data() is zero-terminated.
  virtual std::uint64_t Count(std::string_view text) = 0;
  // A single search over the text: whether it holds the pattern.
  virtual bool Contains(std::string_view text) = 0;
};

struct Engine {
  std::string name;
  Mode mode;
  bool ours;
  bool needsZeroFreeText;  // strcasestr stops at a zero byte
  std::function<std::unique_ptr<Counter>(const std::string& pattern)> prepare;
};

// Every engine built into this benchmark, ours first; `skipped` gets a line
// for each peer that is not installed.
std::vector<Engine> AllEngines(std::vector<std::string>& skipped);

// The four searches of a build of the library loaded from the shared object
// at `path`, named `prefix` and the search's name ("TARNIK " for the build
// whose ratios are reported, as for the linked one).
std::vector<Engine> BuildEngines(const std::string& path, const std::string& prefix, bool ours);

}  // namespace bench
