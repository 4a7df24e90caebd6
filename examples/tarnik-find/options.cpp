/*
 * Turns argv into an Options by looping over getopt_long, and prints the help, the version and
 * complaints about malformed options itself. Usage and BadOption return kError, so ParseOptions
 * can pass their result straight back as the exit status. The pattern and file names are stored as
 * pointers into argv, not copies, so argv must outlive the Options. getopt keeps its position in
 * globals such as optind, which the operands are read from once the loop ends.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tarnik_find {
namespace {

constexpr const char* kVersion = TARNIK_FIND_VERSION;  // the project's, from the build

constexpr const char* kUsage =
    "usage: tarnik-find [-i] [--reverse] [-r | -R] [-c | -l] [-m N] [--stats] PATTERN [FILE...]\n"
    "       tarnik-find [OPTION...] -e PATTERN [FILE...]\n";

void Help() {
  std::printf("%s", kUsage);
  std::printf(
      "Print the byte offset of every occurrence of PATTERN (a fixed string of 1 to 256\n"
      "bytes) in each FILE, or standard input, as grep -boF prints them.\n\n"
      "  -e, --regexp=PATTERN           the pattern, also one that begins with '-'\n"
      "  -i, --ignore-case              ignore the case of the letters a to z\n"
      "      --reverse                  list occurrences from the end backwards\n"
      "  -r, --recursive                search the files under each directory, following\n"
      "                                 symbolic links only on the command line\n"
      "  -R, --dereference-recursive    the same, following every symbolic link\n"
      "  -c, --count                    print only the number of occurrences\n"
      "  -l, --files-with-matches       print only the names of files with an occurrence\n"
      "  -m, --max-count=N              stop after N occurrences in each file\n"
      "      --stats                    report bytes searched, time and GB/s on standard error\n"
      "      --help                     show this help\n"
      "      --version                  show the version\n\n"
      "-c and -m count occurrences, not lines as grep's do. With -r and no FILE, the\n"
      "working directory is searched.\n"
      "Exit status: 0 if something was found, 1 if nothing was, 2 on an error.\n");
}

int Usage(const char* problem, const char* detail) {
  // With a null problem only the usage text is printed, and detail, which may then be null too, is
  // not read.
  if (problem != nullptr) std::fprintf(stderr, "%s: %s%s\n", kProgram, problem, detail);
  std::fprintf(stderr, "%s", kUsage);
  return kError;
}

// Reports what getopt found wrong, in this program's name: its own messages
// carry the path the program was started by.
int BadOption(int opt, const char* seen) {
  // optopt holds the letter of a rejected short option but 0 for an unknown long one, whose whole
  // argument is shown instead: -x is reported as 'x', --foo as --foo.
  char shortName[] = {'\'', static_cast<char>(optopt), '\'', '\0'};
  if (opt == ':') return Usage("option requires an argument: ", optopt != 0 ? shortName : seen);
  return Usage("unknown option: ", optopt != 0 ? shortName : seen);
}

bool ParseCount(const char* text, std::uint64_t& n) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // strtoull reports overflow only through errno, hence the reset above. It stops quietly at the
  // first non-digit, so "10k" is caught by *end and an empty text by end == text. It also negates
  // after a minus: "-1" would become 2^64 - 1, which is kNoLimit. On failure n keeps its value.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  n = value;
  return true;
}

}  // namespace

int ParseOptions(int argc, char** argv, Options& options) {
  // Starts above every character value, so that long-only options cannot collide with the letters
  // returned for short ones.
  enum { kReverse = 256, kStats, kHelp, kVersionOption };
  static const option kLong[] = {
      {"regexp", required_argument, nullptr, 'e'},
      {"ignore-case", no_argument, nullptr, 'i'},
      {"reverse", no_argument, nullptr, kReverse},
      {"recursive", no_argument, nullptr, 'r'},
      {"dereference-recursive", no_argument, nullptr, 'R'},
      {"count", no_argument, nullptr, 'c'},
      {"files-with-matches", no_argument, nullptr, 'l'},
      {"max-count", required_argument, nullptr, 'm'},
      {"stats", no_argument, nullptr, kStats},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int opt;
  // The leading ':' makes a missing argument come back as ':' rather than '?', which lets
  // BadOption tell the two errors apart.
  while ((opt = getopt_long(argc, argv, ":e:irRclm:", kLong, nullptr)) != -1) {
    switch (opt) {
      case 'e':
        if (options.pattern != nullptr) return Usage("only one pattern can be given", "");
        options.pattern = optarg;
        break;
      case 'i': options.ignoreCase = true; break;
      case kReverse: options.reverse = true; break;
      case 'r': options.recursion = Recursion::kSkipLinks; break;
      case 'R': options.recursion = Recursion::kFollowLinks; break;
      case 'c': options.countOnly = true; break;
      case 'l': options.namesOnly = true; break;
      case 'm':
        if (!ParseCount(optarg, options.maxCount)) {
          std::fprintf(stderr, "%s: invalid max count: %s\n", kProgram, optarg);
          return kError;
        }
        break;
      case kStats: options.stats = true; break;
      case kHelp: Help(); return kFound;
      case kVersionOption: std::printf("%s %s\n", kProgram, kVersion); return kFound;
      default: return BadOption(opt, argv[optind - 1]);
    }
  }
  // Without -e the first operand is the pattern: "foo a b" searches a and b for foo, while "-e foo
  // a b" leaves optind at a.
  if (options.pattern == nullptr) {
    if (optind >= argc) return Usage(nullptr, nullptr);
    options.pattern = argv[optind++];
  }
  for (int k = optind; k < argc; ++k) options.files.push_back(argv[k]);
  return -1;
}

}  // namespace tarnik_find
