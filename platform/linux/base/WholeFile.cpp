#include "platform/linux/base/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {

std::optional<std::string> readWholeFile(const std::string& path, std::string& error) {
  // Non-blocking, so a FIFO put where a file belongs cannot stall the reader.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    error = path + ": " + strerror(errno);
    return std::nullopt;
  }
  return readWholeFile(fd.get(), path, error);
}

std::optional<std::string> readWholeFile(int fd, const std::string& name, std::string& error) {
  auto failed = [&] {
    error = name + ": " + strerror(errno);
    return std::nullopt;
  };
  // Only regular files: a link to /dev/zero or a pipe would never end.
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    error = name + ": not a regular file";
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    if (r == 0) break;
    if (data.size() + static_cast<size_t>(r) > kMaxWholeFileSize) {
      errno = EFBIG;
      return failed();
    }
    data.append(buf, static_cast<size_t>(r));
  }
  return data;
}

}  // namespace platform::linux_impl
