/*
 * Clears temporary items in two ways: by folder and name prefix, removing whole trees with no
 * check for a live writer, or by target path, unlinking only files whose writer's pid passes a
 * liveness test.
 */
#include "platform/linux/base/Leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/PathNames.h"
#include "platform/linux/base/FolderListing.h"
#include "platform/linux/base/RemoveTree.h"
#include "platform/linux/base/TemporaryNames.h"
#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {

bool removeTemporaryItemsIn(const std::string& folder, const std::string& prefix, std::string& error) {
  // The listing is complete and the folder closed before anything is removed, so removals cannot
  // disturb the reading.
  std::vector<FolderEntry> entries;
  {
    UniqueDir dir(opendir(folder.c_str()));
    if (!dir) {
      if (errno == ENOENT) return true;
      error = folder + ": " + strerror(errno);
      return false;
    }
    if (!listFolder(dir.get(), entries)) {
      error = folder + ": " + strerror(errno);
      return false;
    }
  }
  bool ok = true;
  for (const auto& entry : entries) {
    if (!isTemporaryName(entry.first, prefix)) continue;
    std::string failure;
    if (!removeTree(folder + "/" + entry.first, failure) && ok) {
      error = failure;
      ok = false;
    }
  }
  return ok;
}

void removeStaleTemporaries(const std::string& path) {
  UniqueDir dir(opendir(parentFolder(path).c_str()));
  if (!dir) return;
  while (dirent* e = readdir(dir.get())) {
    // Only ESRCH proves a writer gone; EPERM means it lives under another user. Files under this
    // process's own pid go too, so none may be in use.
    const auto pid = writerOfTemporary(e->d_name, path);
    // A live writer's file is its own business.
    if (!pid || (*pid != getpid() && (kill(*pid, 0) == 0 || errno != ESRCH))) continue;
    unlinkat(dirfd(dir.get()), e->d_name, 0);
  }
}

}  // namespace platform::linux_impl
