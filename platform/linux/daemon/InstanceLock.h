#pragma once
// The one-monitor-per-user lock as seen from outside: who holds it, read from the kernel's
// table of locks (/proc/locks) without taking it.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {

// The lock file of this user's monitor: dongle-monitor.lock in $XDG_RUNTIME_DIR, or in the
// Preferences folder when that is unset or not an absolute path.
std::string monitorLockPath(const std::string& preferencesFolder);

// The process holding a flock on the file (device, inode), from the text of /proc/locks;
// none when no flock is held on it. The holder is 0 when the kernel cannot name it (a lock
// held from another PID namespace).
std::optional<int64_t> flockHolder(const std::string& procLocks, dev_t device, ino_t inode);

// This user's lock, taken for as long as `fd` stays open (flock on dongle-monitor.lock,
// close-on-exec so that launched applications do not keep it after the monitor ends).
struct UserLock {
  enum class Result { kTaken, kHeldByAnother, kFailed };
  Result result = Result::kFailed;
  int error = 0;  // kFailed: why (errno)
  UniqueFd fd;
};

// Takes the lock at `lockPath`, creating its folder (0700) and file (0600) when missing,
// without waiting for another holder.
UserLock takeUserLock(const std::string& lockPath);

class LinuxInstanceLock : public InstanceLock {
 public:
  explicit LinuxInstanceLock(std::string path, std::string procLocksPath = "/proc/locks")
      : m_path(std::move(path)), m_procLocks(std::move(procLocksPath)) {}
  LockState lockState() override;

 private:
  std::string m_path;
  std::string m_procLocks;
};

}  // namespace platform::linux_impl
