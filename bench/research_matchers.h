// Two exact matchers from the string-matching literature, written here from
// the papers' descriptions, for the long-pattern workload: each counts every
// occurrence in one pass over the text, as the papers measure them, where a
// host of TARNIK's API calls once per occurrence.
//
// - q-gram filtering (QF; Durian, Peltola, Salmela and Tarhio): reads
//   non-overlapping q-grams backwards from a window's end and keeps, per
//   q-gram, the residues modulo q of its positions in the pattern; a window
//   whose q-grams share no residue is passed by up to m - q + 1 bytes.
// - packed 16-byte blocks (EPSMc; Faro and Kulekci): hashes every k-th
//   aligned 16-byte block of the text, where every occurrence holds at least
//   k whole blocks, and verifies the pattern positions whose 16 bytes hash
//   alike.
#pragma once

#include <vector>

#include "engines.h"

namespace bench {

// The shortest pattern either matcher takes: EPSMc needs a whole aligned
// block inside every occurrence.
constexpr int kResearchMinLength = 32;

std::vector<Engine> ResearchEngines();

}  // namespace bench
