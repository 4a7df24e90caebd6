// Measures TARNIK's four searches against the strongest peers, side by side
// in one run, on the same texts and patterns, and checks that every engine
// counts the same occurrences.
//
//   tarnik_bench [--quick] [--text FILE]... [--corpus DIR] [--tsv FILE] [--lengths 1,2,...]
//                [--only TEXT|WORKLOAD] [--compare BEFORE.so AFTER.so]
//
// Texts: English (the corpus beside the project, or files named with
// --text), and generated DNA-like and random binary texts, so it runs where
// no corpus is present. Prints Markdown tables of GB/s with TARNIK's ratio
// to the best peer in each cell; --tsv writes the figures for the plot.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engines.h"
#include "research_matchers.h"
#include "tarnik.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  bool quick = false;
  std::vector<std::string> textFiles;
  std::string corpus;  // a folder of texts of many kinds (bench/corpus.sh)
  std::string tsvPath;
  std::vector<int> lengths{1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 64, 128, 256};
  // Measure only the texts whose name holds this, and no other workload; or
  // only the workload it names (absent, pathological, frequent, lines, threads,
  // research).
  std::string only;
  // Two builds' shared objects, measured against each other instead of the
  // peers: the first is "before", the second is reported as TARNIK.
  std::string before, after;
};

struct Text {
  std::string name;
  std::string bytes;
  bool kind = false;  // one of the corpus of kinds: measured by pattern length only
};

constexpr const char* kCorpus = "../shared/corpus/bible.txt";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Generated(const char* alphabet, std::size_t alphabetSize, std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, alphabetSize - 1);
  std::string s(size, '\0');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::string alphabet(256, '\0');
  for (int c = 0; c < 256; ++c) alphabet[c] = static_cast<char>(c);
  return Generated(alphabet.data(), 256, size, seed);
}

// Patterns of length m taken from the text at random places (fixed seed).
// They hold no zero byte, since a pattern is a zero-terminated string.
std::vector<std::string> SamplePatterns(const std::string& text, int m, int count, unsigned seed) {
  std::mt19937 rng(seed + static_cast<unsigned>(m));
  std::uniform_int_distribution<std::size_t> at(0, text.size() - static_cast<std::size_t>(m));
  std::vector<std::string> patterns;
  for (int tries = 0; static_cast<int>(patterns.size()) < count && tries < 1000; ++tries) {
    std::string p = text.substr(at(rng), static_cast<std::size_t>(m));
    if (p.find('\0') == std::string::npos) patterns.push_back(p);
  }
  return patterns;
}

// Patterns of length m that the text does not hold: a sampled pattern with
// its middle byte replaced by one the text lacks, or random bytes checked.
std::vector<std::string> AbsentPatterns(const std::string& text, int m, int count, unsigned seed) {
  bool present[256] = {};
  for (unsigned char c : text) present[c] = true;
  int missing = -1;
  for (int c = 1; c < 256 && missing < 0; ++c) {
    if (!present[c]) missing = c;
  }
  std::vector<std::string> patterns;
  std::mt19937 rng(seed);
  for (std::string& p : SamplePatterns(text, m, count * 4, seed)) {
    if (static_cast<int>(patterns.size()) == count) break;
    if (missing >= 0) {
      p[p.size() / 2] = static_cast<char>(missing);
    } else {
      for (char& c : p) c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(rng));
    }
    if (memmem(text.data(), text.size(), p.data(), p.size()) == nullptr) patterns.push_back(p);
  }
  return patterns;
}

struct Measured {
  double gbps = 0;
  std::uint64_t count = 0;
};

// One engine's counters for a cell's patterns, and its best round so far.
struct Contender {
  const Engine* engine;
  std::vector<std::unique_ptr<Counter>> counters;
  Measured best;
  bool done = false;  // a quadratic peer: one round is enough
};

// Counts the occurrences of every pattern in the text, repeated until
// minSeconds have passed: one round.
void RunRound(Contender& c, const std::string& text, double minSeconds) {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (auto& counter : c.counters) {
      count += counter->Count(text);
      bytes += text.size();
    }
    elapsed = Seconds(Clock::now() - start);
  } while (elapsed < minSeconds);
  c.best.gbps = std::max(c.best.gbps, static_cast<double>(bytes) / elapsed / 1e9);
  c.best.count = count / (bytes / text.size() / c.counters.size());
  c.done = elapsed > 10 * minSeconds;
}

// The engines' rounds take turns, so that a machine whose speed drifts
// (a shared one) slows them all alike; each engine keeps its best round.
// One pass of each first, untimed, so that none pays for the first touch of
// the text or a CPU still at a low clock.
constexpr int kRounds = 5;

std::vector<Contender> MeasureTogether(std::vector<const Engine*> engines, const std::vector<std::string>& patterns,
                                       const std::string& text, double minSeconds) {
  std::vector<Contender> contenders;
  for (const Engine* engine : engines) {
    Contender c{engine, {}, {}};
    for (const std::string& p : patterns) c.counters.push_back(engine->prepare(p));
    for (auto& counter : c.counters) counter->Count(text);
    contenders.push_back(std::move(c));
  }
  for (int round = 0; round < kRounds; ++round) {
    for (Contender& c : contenders) {
      if (!c.done) RunRound(c, text, minSeconds);
    }
  }
  return contenders;
}

struct Row {
  std::string label;
  std::vector<std::pair<std::string, double>> cells;  // engine, GB/s
};

// Tabulates, per mode and pattern length, every engine's GB/s and TARNIK's
// ratio to the best peer (or, where no peer exists, to our own forward
// search).
class Report {
 public:
  explicit Report(std::FILE* tsv) : tsv_(tsv) {}

  void Add(const std::string& text, Mode mode, const std::string& label, const std::string& engine, double gbps) {
    auto& rows = tables_[{text, mode}];
    if (rows.empty() || rows.back().label != label) rows.push_back({label, {}});
    rows.back().cells.push_back({engine, gbps});
    if (tsv_ != nullptr) {
      std::fprintf(tsv_, "%s\t%s\t%s\t%s\t%.4f\n", text.c_str(), ModeName(mode), label.c_str(), engine.c_str(), gbps);
    }
  }
  double Get(const std::string& text, Mode mode, const std::string& label, const std::string& engine) const {
    const auto it = tables_.find({text, mode});
    if (it == tables_.end()) return 0;
    for (const Row& row : it->second) {
      if (row.label != label) continue;
      for (const auto& cell : row.cells) {
        if (cell.first == engine) return cell.second;
      }
    }
    return 0;
  }
  void Print(const std::string& text, Mode mode, const char* ours, const char* reference) {
    const auto it = tables_.find({text, mode});
    if (it == tables_.end()) return;
    const std::vector<Row>& rows = it->second;
    std::printf("\n#### %s, %s (GB/s)\n\n| m |", text.c_str(), ModeName(mode));
    for (const auto& cell : rows.front().cells) std::printf(" %s |", cell.first.c_str());
    std::printf(" ratio |\n|---|");
    for (std::size_t k = 0; k <= rows.front().cells.size(); ++k) std::printf("---|");
    std::printf("\n");
    Ratios& summary = summaries_[text];
    summary.push_back({ModeName(mode), {}});
    for (const Row& row : rows) {
      std::printf("| %s |", row.label.c_str());
      for (const auto& cell : row.cells) std::printf(" %.2f |", cell.second);
      const double ratio = RatioOf(text, row, ours, reference);
      std::printf(" %.2fx |\n", ratio);
      if (ratio > 0) summary.back().second.push_back({row.label, ratio});
    }
  }

  // Every table's ratios in one line each: the geometric mean over its
  // rows and its worst row, in the order the tables were printed.
  void PrintSummary() const {
    std::printf("\n### Summary: TARNIK's ratio per text and search\n\n"
                "| text: search | geometric mean | worst (ratio) |\n|---|---|---|\n");
    for (const auto& [text, tables] : summaries_) {
      for (const auto& [mode, ratios] : tables) {
        if (ratios.empty()) continue;
        double logSum = 0;
        auto worst = ratios.front();
        for (const auto& r : ratios) {
          logSum += std::log(r.second);
          if (r.second < worst.second) worst = r;
        }
        std::printf("| %s: %s | %.2f | %s (%.2f) |\n", text.c_str(), mode.c_str(),
                    std::exp(logSum / static_cast<double>(ratios.size())), worst.first.c_str(), worst.second);
      }
    }
  }

 private:
  // Ours over the best engine not named TARNIK, or, where the row has none,
  // over the reference's forward figure.
  double RatioOf(const std::string& text, const Row& row, const char* ours, const char* reference) const {
    double mine = 0, best = 0;
    for (const auto& cell : row.cells) {
      if (cell.first == ours) {
        mine = cell.second;
      } else if (cell.first.rfind("TARNIK", 0) != 0) {
        best = std::max(best, cell.second);
      }
    }
    if (best == 0 && reference != nullptr) best = Get(text, Mode::kForward, row.label, reference);
    return best > 0 ? mine / best : 0.0;
  }

  using Ratios = std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>>;
  std::FILE* tsv_;
  std::map<std::pair<std::string, Mode>, std::vector<Row>> tables_;
  std::map<std::string, Ratios> summaries_;  // text: per printed table, each row's ratio
};

[[noreturn]] void CountMismatch(const std::string& what, const Engine& engine, std::uint64_t got,
                                std::uint64_t expected) {
  std::fprintf(stderr, "count mismatch: %s: %s counted %llu, TARNIK %llu\n", what.c_str(), engine.name.c_str(),
               static_cast<unsigned long long>(got), static_cast<unsigned long long>(expected));
  std::exit(1);
}

bool HasZero(const std::string& s) { return s.find('\0') != std::string::npos; }

// One table cell per engine of `mode`: the same patterns, the same text.
// Measures the engines of the given modes on one cell's patterns, checks
// that the engines of each mode agree on the count, and reports each. A
// reference engine, if given, takes its turns with them and only its GB/s
// is returned: a rate to divide by that drifted as the shared machine did.
double MeasureCells(Report& report, const std::vector<Engine>& engines, const Text& text,
                    std::initializer_list<Mode> modes, const std::string& label,
                    const std::vector<std::string>& patterns, double minSeconds, const Engine* reference = nullptr) {
  std::vector<const Engine*> chosen;
  for (const Engine& engine : engines) {
    if (std::find(modes.begin(), modes.end(), engine.mode) == modes.end()) continue;
    if (engine.needsZeroFreeText && HasZero(text.bytes)) continue;
    chosen.push_back(&engine);
  }
  if (reference != nullptr) chosen.push_back(reference);
  const std::vector<Contender> measured = MeasureTogether(chosen, patterns, text.bytes, minSeconds);
  double referenceRate = 0;
  for (const Contender& c : measured) {
    if (c.engine == reference) referenceRate = c.best.gbps;
  }
  for (Mode mode : modes) {
    const Contender* first = nullptr;
    for (const Contender& c : measured) {
      if (c.engine->mode != mode || c.engine == reference) continue;
      if (first == nullptr) {
        first = &c;
      } else if (c.best.count != first->best.count) {
        CountMismatch(text.name + " " + ModeName(mode) + " m " + label, *c.engine, c.best.count, first->best.count);
      }
      report.Add(text.name, mode, label, c.engine->name, c.best.gbps);
    }
  }
  return referenceRate;
}

void PrintGoalsForText(const Report& report, const std::string& text, const std::vector<int>& lengths) {
  std::printf("\n#### %s: goal ratios per pattern length\n\n", text.c_str());
  std::printf("| m | FindIC / Hyperscan caseless | FindIC / Find | FindBackward / Find | FindBackwardIC / FindIC |\n");
  std::printf("|---|---|---|---|---|\n");
  for (int m : lengths) {
    const std::string l = std::to_string(m);
    const double find = report.Get(text, Mode::kForward, l, "TARNIK Find");
    const double ic = report.Get(text, Mode::kForwardIC, l, "TARNIK FindIC");
    const double hs = report.Get(text, Mode::kForwardIC, l, "Hyperscan (caseless)");
    const double back = report.Get(text, Mode::kBackward, l, "TARNIK FindBackward");
    const double backIC = report.Get(text, Mode::kBackwardIC, l, "TARNIK FindBackwardIC");
    if (find == 0) continue;
    std::printf("| %d | %s | %.2fx | %.2fx | %.2fx |\n", m,
                hs > 0 ? (std::to_string(ic / hs).substr(0, 4) + "x").c_str() : "n/a", ic / find, back / find,
                backIC / ic);
  }
}

void RunTexts(const Options& options, const std::vector<Engine>& engines, const std::vector<Text>& texts,
              Report& report) {
  const double minSeconds = options.quick ? 0.002 : 0.05;
  const int patternsPerCell = options.quick ? 2 : 5;
  for (const Text& text : texts) {
    std::fprintf(stderr, "measuring %s (%zu bytes)\n", text.name.c_str(), text.bytes.size());
    // The four modes of one length are measured together, so that the
    // ratios between them come from the same stretch of the run.
    for (int m : options.lengths) {
      const auto patterns = SamplePatterns(text.bytes, m, patternsPerCell, 7);
      MeasureCells(report, engines, text, {Mode::kForward, Mode::kForwardIC, Mode::kBackward, Mode::kBackwardIC},
                   std::to_string(m), patterns, minSeconds);
    }
    std::printf("\n### %s (%zu bytes): all occurrences of patterns sampled from the text\n", text.name.c_str(),
                text.bytes.size());
    report.Print(text.name, Mode::kForward, "TARNIK Find", nullptr);
    report.Print(text.name, Mode::kForwardIC, "TARNIK FindIC", nullptr);
    report.Print(text.name, Mode::kBackward, "TARNIK FindBackward", nullptr);
    report.Print(text.name, Mode::kBackwardIC, "TARNIK FindBackwardIC", "TARNIK Find");
    PrintGoalsForText(report, text.name, options.lengths);
  }
}

// memchr for a byte the text lacks, whatever the pattern: the rate of a
// full scan that the absent patterns' scans are held against.
class MemchrScan : public Counter {
 public:
  explicit MemchrScan(int missing) : missing_(missing) {}
  std::uint64_t Count(std::string_view text) override {
    if (std::memchr(text.data(), missing_, text.size()) != nullptr) std::abort();
    return 0;
  }
  bool Contains(std::string_view text) override { return Count(text) != 0; }

 private:
  int missing_;
};

// A full scan: patterns the text does not hold, against memchr for a byte it
// does not hold over the same buffer, measured in the same rounds.
void RunAbsent(const Options& options, const std::vector<Engine>& engines, const std::vector<Text>& texts,
               Report& report) {
  const double minSeconds = options.quick ? 0.002 : 0.05;
  for (const Text& text : texts) {
    if (text.kind) continue;
    bool present[256] = {};
    for (unsigned char c : text.bytes) present[c] = true;
    int missing = -1;
    for (int c = 1; c < 256 && missing < 0; ++c) {
      if (!present[c]) missing = c;
    }
    const Engine memchrScan{"glibc memchr", Mode::kForward, false, false,
                            [missing](const std::string&) { return std::make_unique<MemchrScan>(missing); }};
    const std::string name = text.name + " (absent patterns)";
    std::map<int, double> memchrRates;
    for (int m : options.lengths) {
      if (m < 2) continue;
      const auto patterns = AbsentPatterns(text.bytes, m, options.quick ? 2 : 5, 11);
      if (patterns.empty()) continue;
      Text absent{name, text.bytes};
      memchrRates[m] = MeasureCells(report, engines, absent, {Mode::kForward, Mode::kBackward}, std::to_string(m),
                                    patterns, minSeconds, missing >= 0 ? &memchrScan : nullptr);
    }
    std::printf("\n### %s: full scans for absent patterns\n", text.name.c_str());
    if (missing >= 0) {
      std::printf("\n#### %s: absent patterns against glibc memchr\n\nglibc memchr for a byte the text lacks, "
                  "measured in the same rounds as each length's scans, and the ratios to it:\n\n",
                  text.name.c_str());
      std::printf("| m | glibc memchr GB/s | Find / memchr | FindBackward / memchr |\n|---|---|---|---|\n");
      for (const auto& [m, rate] : memchrRates) {
        const std::string l = std::to_string(m);
        const double f = report.Get(name, Mode::kForward, l, "TARNIK Find");
        if (f == 0 || rate == 0) continue;
        std::printf("| %d | %.2f | %.2fx | %.2fx |\n", m, rate, f / rate,
                    report.Get(name, Mode::kBackward, l, "TARNIK FindBackward") / rate);
      }
    }
    report.Print(name, Mode::kForward, "TARNIK Find", nullptr);
    report.Print(name, Mode::kBackward, "TARNIK FindBackward", nullptr);
  }
}

// Inputs that make naive and Boyer-Moore loops quadratic.
void RunPathological(const Options& options, const std::vector<Engine>& engines, Report& report) {
  const std::size_t size = options.quick ? 64 * 1024 : 1024 * 1024;
  auto repeat = [size](const std::string& unit) {
    std::string s;
    while (s.size() < size) s += unit;
    return s.substr(0, size);
  };
  std::string almostPeriod;
  while (almostPeriod.size() < 254) almostPeriod += "ab";
  struct Case {
    std::string label;
    std::string text;
    std::string pattern;
  };
  const Case cases[] = {
      {"a* vs b a^255", std::string(size, 'a'), "b" + std::string(255, 'a')},
      {"a* vs a^255 b", std::string(size, 'a'), std::string(255, 'a') + "b"},
      {"a* vs a^128 b a^127", std::string(size, 'a'), std::string(128, 'a') + "b" + std::string(127, 'a')},
      {"(a^255 b)* vs a^256", repeat(std::string(255, 'a') + "b"), std::string(256, 'a')},
      {"(ab)* vs (ab)^127 aa", repeat("ab"), almostPeriod + "aa"},
  };
  const std::string name = "pathological";
  for (const Case& c : cases) {
    MeasureCells(report, engines, {name, c.text}, {Mode::kForward, Mode::kBackward}, c.label, {c.pattern},
                 options.quick ? 0.002 : 0.05);
  }
  std::printf("\n### Pathological inputs (%zu-byte texts)\n", size);
  report.Print(name, Mode::kForward, "TARNIK Find", nullptr);
  report.Print(name, Mode::kBackward, "TARNIK FindBackward", nullptr);
}

// A frequent pattern: one sampled from the text and planted in it every
// `spacing` bytes, all occurrences counted, where the fixed cost of each
// call counts beside the scan between hits (ns per hit: spacing / GB/s).
void RunFrequent(const Options& options, const std::vector<Engine>& engines, const Text& text, Report& report) {
  const std::string name = text.name + " (a pattern planted every few hundred bytes)";
  const std::string base = text.bytes.substr(0, std::min<std::size_t>(text.bytes.size(), 1 << 20));
  for (int m : {6, 16}) {
    const std::string pattern = SamplePatterns(text.bytes, m, 1, 13).front();
    for (std::size_t spacing : {100, 300, 1000}) {
      std::string planted = base;
      for (std::size_t at = spacing; at + pattern.size() <= planted.size(); at += spacing) {
        planted.replace(at, pattern.size(), pattern);
      }
      MeasureCells(report, engines, {name, planted}, {Mode::kForward, Mode::kBackward},
                   "m " + std::to_string(m) + ", every " + std::to_string(spacing), {pattern},
                   options.quick ? 0.002 : 0.05);
    }
  }
  std::printf("\n### %s: all occurrences of a pattern planted every 100, 300 or 1000 bytes (first MiB)\n",
              text.name.c_str());
  report.Print(name, Mode::kForward, "TARNIK Find", nullptr);
  report.Print(name, Mode::kBackward, "TARNIK FindBackward", nullptr);
}

// The fixed cost of a call: one search per line of `length` bytes (64, where
// it is most of a call, and a few hundred, where the set-up of a scan shows).
void RunShortLines(const Options& options, const std::vector<Engine>& engines, const Text& text,
                   std::size_t length, const std::string& reference) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at + length <= text.bytes.size() && lines.size() < (options.quick ? 1000u : 16384u);
       at += length) {
    lines.push_back(text.bytes.substr(at, length));
  }
  std::printf("\n### Short texts: one search per %zu-byte line of %s (ns per call)\n\n", length,
              text.name.c_str());
  std::printf("| m | engine | ns per call | ratio to %s |\n|---|---|---|---|\n", reference.c_str());
  for (int m : {2, 4, 8, 16}) {
    const auto patterns = SamplePatterns(text.bytes, m, 4, 3);
    double referenceNs = 0;
    std::vector<std::pair<std::string, double>> rows;
    std::uint64_t expected = 0;
    bool first = true;
    for (const Engine& engine : engines) {
      if (engine.mode != Mode::kForward) continue;
      std::vector<std::unique_ptr<Counter>> counters;
      for (const auto& p : patterns) counters.push_back(engine.prepare(p));
      double best = 1e30;
      std::uint64_t found = 0;
      for (int round = 0; round < 5; ++round) {
        found = 0;
        const auto start = Clock::now();
        for (auto& counter : counters) {
          for (const std::string& line : lines) found += counter->Contains(line);
        }
        best = std::min(best, Seconds(Clock::now() - start) * 1e9 / static_cast<double>(lines.size() * counters.size()));
      }
      if (first) {
        expected = found;
        first = false;
      } else if (found != expected) {
        CountMismatch("lines of " + std::to_string(length) + " bytes, m " + std::to_string(m), engine, found, expected);
      }
      if (engine.name == reference) referenceNs = best;
      rows.push_back({engine.name, best});
    }
    for (const auto& row : rows) {
      std::printf("| %d | %s | %.1f | %.2fx |\n", m, row.first.c_str(), row.second,
                  referenceNs > 0 ? row.second / referenceNs : 0.0);
    }
  }
}

// Eight threads searching with one handle against one thread: each counts
// whole passes over the text until a common deadline, and the rate is all
// the bytes they passed over the time. (Waiting for every thread to finish
// a fixed amount measured the slowest one, whatever else the shared
// machine ran on its core.)
void RunThreads(const Options& options, const Text& text) {
  const auto patterns = SamplePatterns(text.bytes, 8, 1, 5);
  const HFIND h = SetFindPattern(patterns.front().c_str());
  const double seconds = options.quick ? 0.02 : 0.5;
  auto rate = [&](int threads) {
    std::atomic<std::uint64_t> bytes{0};
    const auto start = Clock::now();
    auto work = [&] {
      std::uint64_t passed = 0;
      while (Seconds(Clock::now() - start) < seconds) {
        const char* s = text.bytes.data();
        const char* end = s + text.bytes.size();
        while (const char* hit = Find(h, s, static_cast<std::int32_t>(end - s))) s = hit + 1;
        passed += text.bytes.size();
      }
      bytes += passed;
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    return static_cast<double>(bytes) / Seconds(Clock::now() - start) / 1e9;
  };
  // Alternating, each keeping its best, as the other cells do.
  double one = 0, eight = 0;
  for (int turn = 0; turn < 3; ++turn) {
    one = std::max(one, rate(1));
    eight = std::max(eight, rate(8));
  }
  std::printf("\n### Threads: one handle, %s, m = 8\n\n| threads | GB/s in all |\n|---|---|\n| 1 | %.2f |\n| 8 | %.2f |\n\n"
              "Eight threads: %.2fx one thread's throughput (%u hardware threads here).\n",
              text.name.c_str(), one, eight, eight / one, std::thread::hardware_concurrency());
  FreeFindPattern(h);
}

// Long patterns against matchers from the literature, on every text: the
// same patterns as the texts' tables, ratios to the best of those matchers.
void RunResearch(const Options& options, const std::vector<Engine>& engines, const std::vector<Text>& texts,
                 Report& report) {
  const double minSeconds = options.quick ? 0.002 : 0.05;
  std::vector<Engine> contenders = ResearchEngines();
  for (const Engine& engine : engines) {
    if (engine.ours && engine.mode == Mode::kForward) contenders.insert(contenders.begin(), engine);
  }
  for (const Text& text : texts) {
    const Text named{text.name + " (long patterns against the literature's matchers)", text.bytes};
    for (int m : options.lengths) {
      if (m < kResearchMinLength) continue;
      MeasureCells(report, contenders, named, {Mode::kForward}, std::to_string(m),
                   SamplePatterns(text.bytes, m, options.quick ? 2 : 5, 7), minSeconds);
    }
    report.Print(named.name, Mode::kForward, "TARNIK Find", nullptr);
  }
}

// The workloads after the texts' tables, which --only may name.
constexpr const char* kWorkloads[] = {"absent", "pathological", "frequent", "lines", "threads", "research"};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--text" && k + 1 < argc) {
      options.textFiles.push_back(argv[++k]);
    } else if (arg == "--corpus" && k + 1 < argc) {
      options.corpus = argv[++k];
    } else if (arg == "--tsv" && k + 1 < argc) {
      options.tsvPath = argv[++k];
    } else if (arg == "--lengths" && k + 1 < argc) {
      options.lengths.clear();
      std::stringstream list(argv[++k]);
      for (std::string item; std::getline(list, item, ',');) options.lengths.push_back(std::stoi(item));
    } else if (arg == "--only" && k + 1 < argc) {
      options.only = argv[++k];
    } else if (arg == "--compare" && k + 2 < argc) {
      options.before = argv[++k];
      options.after = argv[++k];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--text FILE]... [--corpus DIR] [--tsv FILE] [--lengths 1,2,...] [--only TEXT|WORKLOAD] "
                   "[--compare BEFORE.so AFTER.so]\n",
                   argv[0]);
      std::exit(2);
    }
  }
  return options;
}

std::vector<Text> LoadTexts(const Options& options) {
  std::vector<Text> texts;
  std::vector<std::string> files = options.textFiles;
  if (files.empty()) {
    // The corpus lies beside the project; look from the project and from its build folders.
    for (const char* prefix : {"", "../", "../../", "../../../"}) {
      const std::string path = std::string(prefix) + kCorpus;
      if (std::ifstream(path).good()) {
        files.push_back(path);
        break;
      }
    }
    if (files.empty()) std::printf("No English corpus found (%s); generated texts only.\n", kCorpus);
  }
  const std::size_t limit = options.quick ? 256 * 1024 : std::string::npos;
  for (const std::string& file : files) {
    std::string bytes = ReadFile(file).substr(0, limit);
    if (bytes.size() < 4096) {
      std::fprintf(stderr, "%s: too short to measure\n", file.c_str());
      continue;
    }
    const std::size_t slash = file.find_last_of('/');
    texts.push_back({file.substr(slash == std::string::npos ? 0 : slash + 1), std::move(bytes)});
  }
  const std::size_t size = options.quick ? 256 * 1024 : 4 * 1024 * 1024;
  texts.push_back({"dna", Generated("ACGT", 4, size, 1)});
  texts.push_back({"binary", RandomBytes(size, 2)});
  if (!options.corpus.empty()) {
    std::vector<std::filesystem::path> kinds;
    for (const auto& entry : std::filesystem::directory_iterator(options.corpus)) {
      if (entry.is_regular_file()) kinds.push_back(entry.path());
    }
    std::sort(kinds.begin(), kinds.end());
    for (const auto& path : kinds) {
      std::string bytes = ReadFile(path.string()).substr(0, limit);
      if (bytes.size() >= 4096) texts.push_back({path.filename().string(), std::move(bytes), true});
    }
  }
  return texts;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  const Options options = ParseOptions(argc, argv);
  const bool comparing = !options.after.empty();
  std::vector<std::string> skipped;
  std::vector<Engine> engines = comparing ? BuildEngines(options.after, "TARNIK ", true) : AllEngines(skipped);
  if (comparing) {
    std::printf("Comparing %s (TARNIK) against %s (before)\n", options.after.c_str(), options.before.c_str());
    for (Engine& e : BuildEngines(options.before, "before ", false)) engines.push_back(std::move(e));
  }
  for (const std::string& line : skipped) std::printf("Skipped: %s\n", line.c_str());
  const std::string lineReference = comparing ? "before Find" : "glibc memmem";
  std::vector<Text> texts = LoadTexts(options);
  // --only names a text, or one of the workloads after the texts' tables.
  const auto wanted = [&](const char* workload) { return options.only.empty() || options.only == workload; };
  const bool workloadOnly =
      !options.only.empty() && std::any_of(std::begin(kWorkloads), std::end(kWorkloads), wanted);
  if (!options.only.empty() && !workloadOnly) {
    texts.erase(std::remove_if(texts.begin(), texts.end(),
                               [&](const Text& t) { return t.name.find(options.only) == std::string::npos; }),
                texts.end());
  }

  std::FILE* tsv = options.tsvPath.empty() ? nullptr : std::fopen(options.tsvPath.c_str(), "w");
  if (tsv != nullptr) std::fprintf(tsv, "text\tmode\tm\tengine\tgbps\n");
  Report report(tsv);
  if (!workloadOnly) RunTexts(options, engines, texts, report);
  if (wanted("absent")) RunAbsent(options, engines, texts, report);
  if (wanted("pathological")) RunPathological(options, engines, report);
  if (wanted("frequent")) RunFrequent(options, engines, texts.front(), report);
  if (wanted("lines")) {
    for (std::size_t length : {64, 256, 1024}) RunShortLines(options, engines, texts.front(), length, lineReference);
  }
  if (!comparing && wanted("threads")) RunThreads(options, texts.front());
  if (wanted("research")) RunResearch(options, engines, texts, report);
  report.PrintSummary();
  if (tsv != nullptr) std::fclose(tsv);
  std::printf("\nAll engines counted the same occurrences in every cell.\n");
  return 0;
}
