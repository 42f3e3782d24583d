#pragma once
// Reading the few small files that signed bundles need without being led astray: no
// symbolic link is followed, only regular files are read, and never more than a limit.
// The administrator's files must also pass the ownership rule (owned by root, not
// writable by group or others).

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

namespace platform::linux_impl {

// Owns one descriptor.
class TrustFd {
 public:
  explicit TrustFd(int fd = -1) : m_fd(fd) {}
  TrustFd(TrustFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  TrustFd& operator=(TrustFd&& other) noexcept;
  TrustFd(const TrustFd&) = delete;
  TrustFd& operator=(const TrustFd&) = delete;
  ~TrustFd();
  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

 private:
  int m_fd;
};

// Why `st` fails the administrator's rule ("owned by uid 1000, not root", "writable by
// group or others"), or none. A folder that is sticky and owned by root (/tmp) may be
// writable by others when `stickyFolderOk`: no one else can replace what root put in it.
std::optional<std::string> AdministratorRuleBreach(const struct stat& st, bool stickyFolderOk = false);

enum class ReadStatus { Ok, Missing, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Failed;
  std::string bytes;
  std::string error;  // "<path>: <reason>" when Failed
};

// Reads the regular file `name` of the folder `dirFd` (shown as `shownPath`), refusing a
// symbolic link, a file that is not regular and one longer than `maxBytes`. With
// `administrator` it must also pass the ownership rule.
ReadResult ReadSmallFile(int dirFd, const std::string& name, const std::string& shownPath,
                         size_t maxBytes, bool administrator);

}  // namespace platform::linux_impl
