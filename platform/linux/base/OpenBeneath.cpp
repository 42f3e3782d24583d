/*
 * Opens paths through openat2 so that resolution stays under one folder. openOnVolume splits a
 * path at the mount point, opens that part normally and hands the rest to openBeneath; a failure
 * is an empty descriptor with errno set.
 */
#include "platform/linux/base/OpenBeneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::linux_impl {

UniqueFd openBeneath(int dirFd, const std::string& relative, uint64_t flags) {
  open_how how{};
  // openat2 refuses flags that O_PATH ignores.
  how.flags = flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  return UniqueFd(static_cast<int>(syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how)));
}

UniqueFd openOnVolume(const std::string& volume, const std::string& path, uint64_t flags) {
  std::string root = volume;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The prefix must end at a component: for /media/a, /media/ab/x is refused. The root / already
  // ends in a slash, hence its exception.
  const bool below = path.compare(0, root.size(), root) == 0 &&
                     (path.size() == root.size() || path[root.size()] == '/' || root == "/");
  if (root.empty() || !below) {
    errno = EINVAL;
    return UniqueFd();
  }
  // RESOLVE_BENEATH refuses absolute paths, so leading slashes go; the mount point itself is
  // opened as ".".
  size_t start = root.size();
  while (start < path.size() && path[start] == '/') ++start;
  UniqueFd top(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top) return top;
  return openBeneath(top.get(), start == path.size() ? std::string(".") : path.substr(start), flags);
}

std::string DescribeBeneathError(int error) {
  if (error == EXDEV) return "a symbolic link leads off the volume";
  return std::strerror(error);
}

}  // namespace platform::linux_impl
