/*
 * Puts every searcher of the benchmark behind Counter, so that the same measuring loops can drive
 * them all. An Engine's prepare closure turns a non-empty pattern into a counter; except for
 * Hyperscan, that is a ForwardCounter or BackwardCounter over a primitive that answers in offsets
 * from the start of the whole text, or npos. The handle, searcher or finder behind a primitive is
 * captured in its closure and so lives as long as the counter. AllEngines lists the linked TARNIK
 * searches and the peers, BuildEngines the same four searches taken from a shared object.
 */
#include "engines.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "tarnik.h"

#if TARNIK_BENCH_HYPERSCAN
#include <hs.h>
#endif

#if TARNIK_BENCH_MEMCHR_CRATE
extern "C" {
// Both finder types are opaque here: each pointer goes back to its matching free function. The
// callers read a negative result of a find as no occurrence.
struct MemchrFinder;
struct MemchrFinderRev;
MemchrFinder* memchr_finder_new(const unsigned char* needle, std::size_t n);
std::ptrdiff_t memchr_finder_find(const MemchrFinder* f, const unsigned char* hay, std::size_t n);
void memchr_finder_free(MemchrFinder* f);
MemchrFinderRev* memchr_finder_rev_new(const unsigned char* needle, std::size_t n);
std::ptrdiff_t memchr_finder_rev_rfind(const MemchrFinderRev* f, const unsigned char* hay, std::size_t n);
void memchr_finder_rev_free(MemchrFinderRev* f);
}
#endif

namespace bench {

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kForward: return "forward";
    case Mode::kForwardIC: return "forward, ignoring case";
    case Mode::kBackward: return "backward";
    case Mode::kBackwardIC: return "backward, ignoring case";
  }
  return "?";
}

namespace {

// A counter over a "find from position" primitive: find(text, from) gives
// the offset of the first occurrence at or after `from`, or npos.
class ForwardCounter : public Counter {
 public:
  using Find = std::function<std::size_t(std::string_view, std::size_t)>;
  explicit ForwardCounter(Find find) : find_(std::move(find)) {}
  std::uint64_t Count(std::string_view text) override {
    std::uint64_t count = 0;
    // Stepping by one byte finds overlapping hits: "aa" in "aaa" is found at 0 and at 1. A hit on
    // the text's last byte makes the next start equal to text.size(), so find must accept an empty
    // rest.
    for (std::size_t at = find_(text, 0); at != std::string_view::npos; at = find_(text, at + 1)) {
      ++count;
    }
    return count;
  }
  bool Contains(std::string_view text) override { return find_(text, 0) != std::string_view::npos; }

 private:
  Find find_;
};

// A counter over a "find last before end" primitive: rfind(text, end) gives
// the start of the last occurrence within text[0, end), or npos.
class BackwardCounter : public Counter {
 public:
  using RFind = std::function<std::size_t(std::string_view, std::size_t)>;
  BackwardCounter(RFind rfind, std::size_t m) : rfind_(std::move(rfind)), m_(m) {}
  std::uint64_t Count(std::string_view text) override {
    std::uint64_t count = 0;
    // Each region drops the last byte of the hit before it: for "aa" in "aaa" the ends are 3, 2
    // and 1, giving hits at 1 and 0, then npos. A one-byte pattern found at offset 0 leaves an end
    // of 0, so rfind must accept an empty region.
    for (std::size_t at = rfind_(text, text.size()); at != std::string_view::npos;
         at = rfind_(text, at + m_ - 1)) {
      ++count;
    }
    return count;
  }
  bool Contains(std::string_view text) override {
    return rfind_(text, text.size()) != std::string_view::npos;
  }

 private:
  RFind rfind_;
  // The pattern's length, at least 1: with 0 the step after a hit at offset 0 would wrap around.
  std::size_t m_;
};

constexpr std::size_t npos = std::string_view::npos;

// Callers pass the whole text, not the part they searched, so that the offset counts from its
// start.
std::size_t OffsetOf(const char* hit, std::string_view text) {
  return hit == nullptr ? npos : static_cast<std::size_t>(hit - text.data());
}

// TARNIK through its C API, one handle per pattern.
class TarnikHandle {
 public:
  // No length is passed, so the pattern must hold no zero byte. Throwing on a zero handle also
  // keeps it from being freed, since the destructor does not run when the constructor throws.
  explicit TarnikHandle(const std::string& pattern) : h_(SetFindPattern(pattern.c_str())) {
    if (h_ == 0) throw std::runtime_error("SetFindPattern failed");
  }
  // Both users create the object with make_shared and copy only the pointer, so the handle is
  // freed once, with the last closure.
  ~TarnikHandle() { FreeFindPattern(h_); }
  HFIND get() const { return h_; }

 private:
  HFIND h_;
};

// Counters over one of TARNIK's searches with the handle value h, which
// `keep` keeps alive as long as the counter.
template <class Search>
std::unique_ptr<Counter> ForwardSearchCounter(std::shared_ptr<const void> keep, HFIND h, Search search) {
  // The closure never reads keep; its copy only holds the handle open while the bare value h is
  // passed to each call. The remaining length must fit in a signed 32-bit integer.
  return std::make_unique<ForwardCounter>([keep, h, search](std::string_view t, std::size_t from) {
    return OffsetOf(search(h, t.data() + from, static_cast<std::int32_t>(t.size() - from)), t);
  });
}
template <class Search>
std::unique_ptr<Counter> BackwardSearchCounter(std::shared_ptr<const void> keep, HFIND h, Search search,
                                               std::size_t m) {
  return std::make_unique<BackwardCounter>(
      [keep, h, search](std::string_view t, std::size_t end) {
        // A backward search takes a pointer to the region's last byte and the region's length: for
        // an end of 10, data + 9 and 10. An end of 0 has no last byte, so it is answered without a
        // call.
        return end == 0 ? npos : OffsetOf(search(h, t.data() + end - 1, static_cast<std::int32_t>(end)), t);
      },
      m);
}

// Each search called directly with the handle's value, as a host calls it
// (and as the peers' counters call memmem): no function pointer and no
// indirection to the handle in the timed loop.
template <LPSTR (*kFind)(HFIND, const char*, std::int32_t)>
std::unique_ptr<Counter> TarnikForward(const std::string& pattern) {
  auto handle = std::make_shared<TarnikHandle>(pattern);
  return ForwardSearchCounter(handle, handle->get(),
                              [](HFIND h, const char* s, std::int32_t n) { return kFind(h, s, n); });
}

template <LPSTR (*kRFind)(HFIND, const char*, std::int32_t)>
std::unique_ptr<Counter> TarnikBackward(const std::string& pattern) {
  auto handle = std::make_shared<TarnikHandle>(pattern);
  return BackwardSearchCounter(
      handle, handle->get(), [](HFIND h, const char* s, std::int32_t n) { return kRFind(h, s, n); },
      pattern.size());
}

// The names serve as keys: the report looks figures up by the full name, and BuildEngines keeps
// what follows the first space. kBackwardIC leaves the switch for the final return, so every path
// returns an engine.
Engine Tarnik(Mode mode) {
  switch (mode) {
    case Mode::kForward:
      return {"TARNIK Find", mode, true, false, TarnikForward<Find>};
    case Mode::kForwardIC:
      return {"TARNIK FindIC", mode, true, false, TarnikForward<FindIC>};
    case Mode::kBackward:
      return {"TARNIK FindBackward", mode, true, false, TarnikBackward<FindBackward>};
    case Mode::kBackwardIC:
      break;
  }
  return {"TARNIK FindBackwardIC", mode, true, false, TarnikBackward<FindBackwardIC>};
}

// A build of the library loaded from its shared object, so that two builds
// can be measured side by side in one run: the calls go through pointers
// resolved once, for either build alike.
struct LoadedBuild {
  HFIND (*prepare)(const char*);
  void (*free)(HFIND);
  // Indexed by the value of Mode, so the order must stay that of its enumerators.
  LPSTR (*search[4])(HFIND, const char*, std::int32_t);
};

// dlsym gives an untyped pointer, so F must spell out the exported function's true signature.
template <class F>
F Resolve(void* library, const char* name, const std::string& path) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) throw std::runtime_error(path + ": no " + name);
  return reinterpret_cast<F>(symbol);
}

// The library stays loaded until the process ends, so the resolved pointers stay valid for as long
// as an engine or counter holds the build.
std::shared_ptr<const LoadedBuild> LoadBuild(const std::string& path) {
  // RTLD_NOW binds the library's symbols here instead of during a timed call. RTLD_LOCAL keeps
  // them from serving the other build, and RTLD_DEEPBIND makes the library prefer its own
  // definitions to those of the same name already in the process.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (library == nullptr) throw std::runtime_error(dlerror());
  using Search = LPSTR (*)(HFIND, const char*, std::int32_t);
  auto build = std::make_shared<LoadedBuild>();
  build->prepare = Resolve<HFIND (*)(const char*)>(library, "SETFINDPATTERN", path);
  build->free = Resolve<void (*)(HFIND)>(library, "FREEFINDPATTERN", path);
  const char* names[] = {"FIND", "FINDIC", "FINDBACKWARD", "FINDBACKWARDIC"};  // as exported
  for (int k = 0; k < 4; ++k) build->search[k] = Resolve<Search>(library, names[k], path);
  return build;
}

std::unique_ptr<Counter> LoadedCounter(const std::shared_ptr<const LoadedBuild>& build, Mode mode,
                                       const std::string& pattern) {
  const HFIND value = build->prepare(pattern.c_str());
  if (value == 0) throw std::runtime_error("SetFindPattern failed");
  // A shared_ptr made from nullptr and a deleter still runs the deleter when its last copy goes,
  // so this one stands for the handle without pointing at anything. The deleter also keeps build
  // alive until then.
  auto handle = std::shared_ptr<const void>(nullptr, [build, value](const void*) { build->free(value); });
  const auto search = build->search[static_cast<int>(mode)];
  if (mode == Mode::kForward || mode == Mode::kForwardIC) return ForwardSearchCounter(handle, value, search);
  return BackwardSearchCounter(handle, value, search, pattern.size());
}

// memmem is given both lengths, so zero bytes in the text do not stop it. The closure copies the
// pattern and does not depend on the caller's string.
Engine Memmem() {
  return {"glibc memmem", Mode::kForward, false, false, [](const std::string& pattern) {
            return std::make_unique<ForwardCounter>([pattern](std::string_view t, std::size_t from) {
              return OffsetOf(static_cast<const char*>(memmem(t.data() + from, t.size() - from,
                                                             pattern.data(), pattern.size())), t);
            });
          }};
}

// strcasestr takes no length and runs to the zero byte that Counter promises after the text. A
// start at the text's end sees an empty string and finds nothing.
Engine Strcasestr() {
  return {"glibc strcasestr", Mode::kForwardIC, false, true, [](const std::string& pattern) {
            return std::make_unique<ForwardCounter>([pattern](std::string_view t, std::size_t from) {
              return OffsetOf(strcasestr(t.data() + from, pattern.c_str()), t);
            });
          }};
}

// The standard searchers keep the iterators they are built from, not a copy of the pattern, so the
// string passed to prepare must outlive the counter unchanged. The shared_ptr lets copies of the
// closure share one set of tables.
template <class Searcher>
Engine StdSearcher(const char* name) {
  return {name, Mode::kForward, false, false, [](const std::string& pattern) {
            auto searcher = std::make_shared<Searcher>(pattern.begin(), pattern.end());
            return std::make_unique<ForwardCounter>([searcher](std::string_view t, std::size_t from) {
              const auto it = std::search(t.begin() + from, t.end(), *searcher);
              return it == t.end() ? npos : static_cast<std::size_t>(it - t.begin());
            });
          }};
}

// Only the ASCII letters a to z change: q (113) becomes Q (81), while bytes from 128 up stay as
// they are.
unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
// The searcher uses this hash together with FoldedEqual, so characters that compare equal must
// hash alike. Hashing the unfolded byte could give a and A separate shifts and jump over hits.
struct FoldedHash {
  std::size_t operator()(char c) const { return Fold(static_cast<unsigned char>(c)); }
};
struct FoldedEqual {
  bool operator()(char a, char b) const {
    return Fold(static_cast<unsigned char>(a)) == Fold(static_cast<unsigned char>(b));
  }
};

Engine StdHorspoolFolded() {
  using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator, FoldedHash, FoldedEqual>;
  return {"std::boyer_moore_horspool_searcher (folding)", Mode::kForwardIC, false, false,
          [](const std::string& pattern) {
            // Holds iterators into the caller's pattern, so the lifetime rule of StdSearcher
            // applies here too.
            auto searcher = std::make_shared<Searcher>(pattern.begin(), pattern.end());
            return std::make_unique<ForwardCounter>([searcher](std::string_view t, std::size_t from) {
              const auto it = std::search(t.begin() + from, t.end(), *searcher);
              return it == t.end() ? npos : static_cast<std::size_t>(it - t.begin());
            });
          }};
}

Engine StringViewFind() {
  return {"std::string_view::find", Mode::kForward, false, false, [](const std::string& pattern) {
            return std::make_unique<ForwardCounter>(
                [pattern](std::string_view t, std::size_t from) { return t.find(pattern, from); });
          }};
}

Engine StringViewRFind() {
  return {"std::string_view::rfind", Mode::kBackward, false, false, [](const std::string& pattern) {
            return std::make_unique<BackwardCounter>(
                [pattern](std::string_view t, std::size_t end) {
                  // The subtraction below would wrap around for a region shorter than the pattern.
                  // This also ends a count: after a hit at offset 0 the next end is one less than
                  // the pattern's length.
                  if (end < pattern.size()) return npos;
                  // The position given to rfind bounds where a hit starts, not where it ends: for
                  // an end of 10 and a 3-byte pattern it is 7, and a hit there covers 7 to 9.
                  return t.rfind(pattern, end - pattern.size());
                },
                pattern.size());
          }};
}

#if TARNIK_BENCH_HYPERSCAN
// Hyperscan reports every end offset of a literal in one scan: its own way
// of counting all occurrences.
class HyperscanCounter : public Counter {
 public:
  // The pattern is compiled as a literal with its length, so none of its bytes acts as a regular
  // expression operator. Block mode fits a text handed over whole in one call.
  HyperscanCounter(const std::string& pattern, bool caseless) {
    hs_compile_error_t* error = nullptr;
    if (hs_compile_lit(pattern.data(), caseless ? HS_FLAG_CASELESS : 0, pattern.size(), HS_MODE_BLOCK,
                       nullptr, &db_, &error) != HS_SUCCESS) {
      std::string message = error->message;
      hs_free_compile_error(error);
      throw std::runtime_error("hs_compile_lit: " + message);
    }
    if (hs_alloc_scratch(db_, &scratch_) != HS_SUCCESS) throw std::runtime_error("hs_alloc_scratch");
  }
  ~HyperscanCounter() override {
    hs_free_scratch(scratch_);
    hs_free_database(db_);
  }
  std::uint64_t Count(std::string_view text) override {
    std::uint64_t count = 0;
    hs_scan(db_, text.data(), static_cast<unsigned>(text.size()), 0, scratch_, OnMatch, &count);
    return count;
  }
  bool Contains(std::string_view text) override {
    std::uint64_t count = 0;
    // The callback's nonzero return makes hs_scan report a termination instead of success, so the
    // answer is read from count.
    hs_scan(db_, text.data(), static_cast<unsigned>(text.size()), 0, scratch_, OnFirstMatch, &count);
    return count != 0;
  }

 private:
  static int OnMatch(unsigned, unsigned long long, unsigned long long, unsigned, void* context) {
    ++*static_cast<std::uint64_t*>(context);
    return 0;
  }
  static int OnFirstMatch(unsigned, unsigned long long, unsigned long long, unsigned, void* context) {
    ++*static_cast<std::uint64_t*>(context);
    return 1;  // stop scanning
  }
  hs_database_t* db_ = nullptr;
  // Working memory for one scan at a time: two threads must not use the same counter at once.
  hs_scratch_t* scratch_ = nullptr;
};

Engine Hyperscan(bool caseless) {
  return {caseless ? "Hyperscan (caseless)" : "Hyperscan", caseless ? Mode::kForwardIC : Mode::kForward,
          false, false, [caseless](const std::string& pattern) {
            return std::make_unique<HyperscanCounter>(pattern, caseless);
          }};
}
#endif

#if TARNIK_BENCH_MEMCHR_CRATE
Engine MemchrFinderEngine() {
  return {"memchr memmem::Finder", Mode::kForward, false, false, [](const std::string& pattern) {
            auto* f = memchr_finder_new(reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size());
            auto finder = std::shared_ptr<MemchrFinder>(f, memchr_finder_free);
            return std::make_unique<ForwardCounter>([finder](std::string_view t, std::size_t from) {
              const auto r = memchr_finder_find(finder.get(), reinterpret_cast<const unsigned char*>(t.data()) + from,
                                                t.size() - from);
              // The result counts from where the search began: a hit 3 bytes into a search from 5
              // is at 8.
              return r < 0 ? npos : from + static_cast<std::size_t>(r);
            });
          }};
}

Engine MemchrFinderRevEngine() {
  return {"memchr memmem::FinderRev", Mode::kBackward, false, false, [](const std::string& pattern) {
            auto* f = memchr_finder_rev_new(reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size());
            auto finder = std::shared_ptr<MemchrFinderRev>(f, memchr_finder_rev_free);
            return std::make_unique<BackwardCounter>(
                [finder](std::string_view t, std::size_t end) {
                  const auto r = memchr_finder_rev_rfind(finder.get(), reinterpret_cast<const unsigned char*>(t.data()), end);
                  // The region starts at the text's first byte, so nothing has to be added to the
                  // result.
                  return r < 0 ? npos : static_cast<std::size_t>(r);
                },
                pattern.size());
          }};
}
#endif

}  // namespace

std::vector<Engine> AllEngines([[maybe_unused]] std::vector<std::string>& skipped) {
  std::vector<Engine> engines;
  // These go in first because the benchmark checks each mode's counts against the first engine of
  // that mode.
  for (Mode mode : kAllModes) engines.push_back(Tarnik(mode));
  engines.push_back(Memmem());
  engines.push_back(StdSearcher<std::boyer_moore_horspool_searcher<std::string::const_iterator>>(
      "std::boyer_moore_horspool_searcher"));
  engines.push_back(StdSearcher<std::boyer_moore_searcher<std::string::const_iterator>>("std::boyer_moore_searcher"));
  engines.push_back(StringViewFind());
  engines.push_back(Strcasestr());
  engines.push_back(StdHorspoolFolded());
  engines.push_back(StringViewRFind());
#if TARNIK_BENCH_HYPERSCAN
  engines.push_back(Hyperscan(false));
  engines.push_back(Hyperscan(true));
#else
  skipped.push_back("Hyperscan: not installed (Debian libhyperscan-dev; bench/setup.sh installs it)");
#endif
#if TARNIK_BENCH_MEMCHR_CRATE
  engines.push_back(MemchrFinderEngine());
  engines.push_back(MemchrFinderRevEngine());
#else
  skipped.push_back("memchr crate: not built (Debian librust-memchr-dev and cargo; bench/setup.sh installs them)");
#endif
  return engines;
}

std::vector<Engine> BuildEngines(const std::string& path, const std::string& prefix, bool ours) {
  // Loaded once and shared: each engine's closure and each counter's handle hold a reference.
  const auto build = LoadBuild(path);
  std::vector<Engine> engines;
  for (Mode mode : kAllModes) {
    // An engine is built only for its name: "TARNIK FindIC" with the prefix "before " becomes
    // "before FindIC".
    const std::string name = Tarnik(mode).name;
    engines.push_back({prefix + name.substr(name.find(' ') + 1), mode, ours, false,
                       [build, mode](const std::string& pattern) { return LoadedCounter(build, mode, pattern); }});
  }
  return engines;
}

}  // namespace bench
