// The files a recursive search visits, as grep -r and -R choose them.
#pragma once

#include <functional>
#include <string>

#include "options.h"

namespace tarnik_find {

struct WalkVisitor {
  // A file to search, by the path it is named by in the output.
  std::function<void(const std::string& path)> file;
  // A path that could not be examined, with errno's value; or a warning.
  std::function<void(const std::string& path, int error)> error;
  std::function<void(const std::string& path, const char* warning)> warning;
};

// Visits the regular files under `directory` ("" for the working directory,
// whose files are then named without a leading "./"), each directory's
// entries in byte order of their names. Symbolic links met on the way are
// followed only with Recursion::kFollowLinks; devices, pipes and sockets are
// skipped, and so is a directory that encloses itself through a link.
void WalkDirectory(const std::string& directory, Recursion recursion, const WalkVisitor& visit);

// Whether path names a directory, following symbolic links.
bool IsDirectory(const char* path);

}  // namespace tarnik_find
