/*
 * Reads an already open folder stream to its end.
 */
#include "platform/linux/base/FolderListing.h"

#include <cerrno>
#include <cstring>

namespace platform::linux_impl {

bool listFolder(DIR* dir, std::vector<FolderEntry>& entries) {
  // readdir returns null at the end and on failure alike; only errno tells them apart.
  errno = 0;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.emplace_back(e->d_name, e->d_type);
  }
  return errno == 0;
}

}  // namespace platform::linux_impl
