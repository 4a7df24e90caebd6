/*
 * Walks a directory tree depth first and hands what it meets to the visitor's callbacks; an error
 * is reported there and the walk goes on with the next entry. WalkDirectory records the root's
 * identity, then Walk recurses, keeping the device and inode pairs of the enclosing directories as
 * a stack. Each directory is read whole and closed before its entries are visited, so depth does
 * not use up descriptors.
 */
#include "walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace tarnik_find {
namespace {

using FileId = std::pair<dev_t, ino_t>;

std::string Join(const std::string& directory, const char* name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + '/' + name;
}

// The entries of a directory but . and .., sorted; false with errno set
// when it cannot be read.
bool SortedEntries(const std::string& directory, std::vector<std::string>& names) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return false;
  // readdir returns null both at the end and on failure; only a changed errno tells them apart.
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  closedir(dir);
  std::sort(names.begin(), names.end());
  errno = error;
  return error == 0;
}

// `ancestors` holds the directories from the walk's root to this one.
void Walk(const std::string& directory, Recursion recursion, const WalkVisitor& visit,
          std::vector<FileId>& ancestors) {
  std::vector<std::string> names;
  if (!SortedEntries(directory, names)) {
    visit.error(directory.empty() ? "." : directory, errno);
    return;
  }
  for (const std::string& name : names) {
    const std::string path = Join(directory, name.c_str());
    struct stat st;
    // lstat describes a link itself, neither directory nor regular file, so the branches below
    // pass over it silently.
    const int status = recursion == Recursion::kFollowLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (status != 0) {
      visit.error(path, errno);
    } else if (S_ISDIR(st.st_mode)) {
      const FileId id{st.st_dev, st.st_ino};
      // Only enclosing directories are compared, so one reached by two separate links is searched
      // twice.
      if (std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end()) {
        visit.warning(path, "recursive directory loop");
        continue;
      }
      ancestors.push_back(id);
      Walk(path, recursion, visit, ancestors);
      ancestors.pop_back();
    } else if (S_ISREG(st.st_mode)) {
      visit.file(path);
    }
  }
}

}  // namespace

void WalkDirectory(const std::string& directory, Recursion recursion, const WalkVisitor& visit) {
  std::vector<FileId> ancestors;
  struct stat st;
  // stat follows a link given as the root, whatever the recursion mode.
  if (stat(directory.empty() ? "." : directory.c_str(), &st) == 0) ancestors.push_back({st.st_dev, st.st_ino});
  Walk(directory, recursion, visit, ancestors);
}

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tarnik_find
