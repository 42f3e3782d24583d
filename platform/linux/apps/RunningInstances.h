#pragma once
// Finding a running instance of an application bundle among the processes in /proc.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/Platform.h"
#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {

// Looks through the processes for one of the user's that runs a program inside a folder
// named like the bundle: its /proc/PID/exe or, for a "#!" program, the script the kernel
// put among its first arguments. Paths that processes name are only compared as text:
// nothing another process names is opened or asked about (a file on a network share whose
// server stopped answering would hang the caller in the kernel).
//
// The check runs before every launch, so its cost must not grow with the processes that
// cannot be the application. It remembers, for each /proc entry (pid and the entry's inode
// number: a reused pid comes with a new inode), that the process cannot be an instance:
// kernel threads and zombies (no program, which they never get), and processes that ran
// another program when they were already older than `kSettle`. Those are passed over at
// later calls with no system call at all; processes that may be an instance are looked at
// afresh each time. A process younger than that may be between fork and exec, so it is
// looked at again until it is older. Nearly all that is left of a check is the kernel's
// listing of /proc, which no unprivileged interface offers more cheaply; the listing is read
// with getdents64 itself, so each passed-over entry costs one hash look-up and no copy.
// What this gives up: a process that replaces its
// program with the application's (exec without fork) long after it started, once it has
// been passed over, is not seen until it ends; and a script named exactly like the file of
// its interpreter (a script "dash" run by /bin/sh, which is dash) passes for that program.
class RunningInstanceFinder {
 public:
  static constexpr int64_t kSettleMilliseconds = 2000;
  // About 2,700 processes per read: a desktop's whole /proc in one system call.
  static constexpr size_t kListingBytes = 64 * 1024;

  // `procRoot` is where proc is mounted ("/proc"); `uid` the user whose processes count;
  // `settleMilliseconds` the age after which a process is passed over (tests shorten it);
  // `listingBytes` how much of the listing one read takes (tests make it small).
  RunningInstanceFinder(std::string procRoot, uid_t uid,
                        int64_t settleMilliseconds = kSettleMilliseconds,
                        size_t listingBytes = kListingBytes);
  RunningInstanceFinder(const RunningInstanceFinder&) = delete;
  RunningInstanceFinder& operator=(const RunningInstanceFinder&) = delete;

  // The first process (in /proc order) of the user that runs a program inside a folder
  // named `bundleName`, with that program's or script's path; none when there is none.
  std::optional<RunningApplication> find(const std::string& bundleName);

  // How many /proc entries are known not to be instances (for tests).
  size_t passedOver() const { return m_notInstances.size(); }

 private:
  struct Entry {
    int64_t pid = 0;
    uint64_t inode = 0;
    bool operator==(const Entry&) const = default;
  };
  struct EntryHash {
    size_t operator()(const Entry& e) const {
      return std::hash<uint64_t>()(e.inode * 0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(e.pid));
    }
  };
  enum class Verdict { Instance, NotInstance, NotYetKnown };
  // Looks at one process; `application` gets the instance's program.
  Verdict examine(const char* pid, int64_t pidNumber, RunningApplication& application);
  bool ownedByUser(const char* pid);
  bool settled(unsigned long long startTicks) const;

  std::string m_procRoot;
  uid_t m_uid;
  int64_t m_settleMilliseconds;
  UniqueFd m_proc;  // the open proc folder, read again from the start each time
  size_t m_listingBytes;
  std::unique_ptr<char[]> m_listing;  // one read of it (allocated at the first check)
  std::string m_bundleName;
  // Entries known not to be instances, with the number of the last scan that listed them.
  std::unordered_map<Entry, uint32_t, EntryHash> m_notInstances;
  uint32_t m_scan = 0;
};

}  // namespace platform::linux_impl
