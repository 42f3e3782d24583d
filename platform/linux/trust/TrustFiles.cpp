/*
 * Reads one small file whole into memory, or says why not, and judges owner and mode by the
 * administrator's rule. ReadSmallFile opens first and then tests the open descriptor, so the tests
 * apply to the very file that is read.
 */
#include "platform/linux/trust/TrustFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::linux_impl {

// A root-owned folder of mode 1777 passes only with stickyFolderOk; one of mode 0775 fails either
// way, as it is not sticky.
std::optional<std::string> AdministratorRuleBreach(const struct stat& st, bool stickyFolderOk) {
  if (st.st_uid != 0) return "owned by uid " + std::to_string(st.st_uid) + ", not root";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
      !(stickyFolderOk && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0))
    return std::string("writable by group or others");
  return std::nullopt;
}

ReadResult ReadSmallFile(int dirFd, const std::string& name, const std::string& shownPath,
                         size_t maxBytes, bool administrator) {
  // The status starts as Failed, so the early returns below need to set only the error.
  ReadResult result;
  // Non-blocking, so a FIFO put where a file belongs cannot stall the reader.
  UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) {
      result.status = ReadStatus::Missing;
      return result;
    }
    result.error = shownPath + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
    return result;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    result.error = shownPath + ": " + std::strerror(errno);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = shownPath + ": not a regular file";
    return result;
  }
  if (administrator) {
    if (auto breach = AdministratorRuleBreach(st)) {
      result.error = shownPath + ": " + *breach;
      return result;
    }
  }
  // Refuses an oversized file before reading any of it; one of exactly maxBytes passes.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    result.error = shownPath + ": larger than " + std::to_string(maxBytes) + " bytes";
    return result;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.error = shownPath + ": " + std::strerror(errno);
      return result;
    }
    if (got == 0) break;
    // The size may grow while it is read: the limit holds for what is read.
    if (result.bytes.size() + static_cast<size_t>(got) > maxBytes) {
      result.error = shownPath + ": larger than " + std::to_string(maxBytes) + " bytes";
      // A caller must not take the cut-off start for the file.
      result.bytes.clear();
      return result;
    }
    result.bytes.append(buffer, static_cast<size_t>(got));
  }
  result.status = ReadStatus::Ok;
  return result;
}

}  // namespace platform::linux_impl
