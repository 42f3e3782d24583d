/*
 * Takes the per-user lock with flock and, separately, finds its holder by looking up the lock
 * file's device and inode in the kernel's lock table. takeUserLock hands the open descriptor to
 * the caller, and the lock lasts as long as that stays open. lockState only reads, so asking never
 * competes for the lock.
 */
#include "platform/linux/daemon/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/PathNames.h"

namespace platform::linux_impl {

std::string monitorLockPath(const std::string& preferencesFolder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime && runtime[0] == '/' ? std::string(runtime) : preferencesFolder;
  return folder + "/dongle-monitor.lock";
}

UserLock takeUserLock(const std::string& lockPath) {
  UserLock lock;
  // An existing folder makes this fail without consequence, and a folder that could not be made
  // shows up as the error of the open below.
  mkdir(parentFolder(lockPath).c_str(), 0700);
  lock.fd.reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.fd) {
    lock.error = errno;
    return lock;
  }
  if (flock(lock.fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Saved before reset(), whose close() may change errno.
    lock.error = errno;
    lock.fd.reset();
    if (lock.error == EWOULDBLOCK) lock.result = UserLock::Result::kHeldByAnother;
    return lock;
  }
  lock.result = UserLock::Result::kTaken;
  return lock;
}

std::optional<int64_t> flockHolder(const std::string& procLocks, dev_t device, ino_t inode) {
  std::istringstream lines(procLocks);
  std::string line;
  while (std::getline(lines, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters carry "->" and hold nothing.
    std::istringstream fields(line);
    std::string ordinal, kind, mode, access, pid, where;
    if (!(fields >> ordinal >> kind >> mode >> access >> pid >> where)) continue;
    // The "->" of a waiter shifts its fields by one, so `kind` holds the arrow and the line is
    // dropped here.
    if (kind != "FLOCK") continue;
    unsigned major = 0, minor = 0;
    unsigned long long ino = 0;
    char tail = 0;
    // Exactly 3 conversions means nothing follows the inode. Device numbers are hexadecimal and
    // the inode decimal: "08:10:5678" is major 8, minor 16, inode 5678.
    if (std::sscanf(where.c_str(), "%x:%x:%llu%c", &major, &minor, &ino, &tail) != 3) continue;
    if (makedev(major, minor) != device || ino != static_cast<unsigned long long>(inode)) continue;
    char* end = nullptr;
    const long long holder = std::strtoll(pid.c_str(), &end, 10);
    return end && *end == '\0' && holder > 0 ? holder : 0;
  }
  return std::nullopt;
}

LockState LinuxInstanceLock::lockState() {
  LockState state;
  state.path = m_path;
  struct stat st{};
  if (stat(m_path.c_str(), &st) != 0) return state;  // no file: nobody holds it
  std::ifstream in(m_procLocks);
  std::ostringstream text;
  text << in.rdbuf();
  if (auto holder = flockHolder(text.str(), st.st_dev, st.st_ino)) {
    state.held = true;
    // A holder of 0 still counts as held; only the process ID stays unset.
    if (*holder > 0) state.holderPid = *holder;
  }
  return state;
}

}  // namespace platform::linux_impl
