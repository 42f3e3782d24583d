#include "platform/linux/apps/RunningInstances.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/RunningApplications.h"

namespace platform::linux_impl {
namespace {

// The kernel's command name (/proc/PID/comm) holds at most this many bytes.
constexpr size_t kCommandNameLength = 15;

// Reads up to `size` bytes of a /proc file; the count, or -1 (the process is gone, or the
// file is not ours to read).
ssize_t readProcFile(int procFd, const char* pid, const char* file, char* buffer, size_t size) {
  char path[64];
  snprintf(path, sizeof path, "%s/%s", pid, file);
  const int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t got = read(fd, buffer, size);
  close(fd);
  return got;
}

// The two fields of /proc/PID/stat the check needs.
struct ProcessStat {
  std::string_view command;  // the kernel's command name (into the caller's buffer)
  unsigned long long startTicks = 0;  // start time, clock ticks after boot
};

std::optional<ProcessStat> readStat(int procFd, const char* pid, char (&buffer)[512]) {
  const ssize_t got = readProcFile(procFd, pid, "stat", buffer, sizeof buffer - 1);
  if (got <= 0) return std::nullopt;
  buffer[got] = '\0';
  // "PID (COMMAND) STATE PPID ...": the command may itself hold ")" and spaces.
  char* open = strchr(buffer, '(');
  char* close = strrchr(buffer, ')');
  if (!open || !close || close < open) return std::nullopt;
  ProcessStat stat;
  stat.command = std::string_view(open + 1, static_cast<size_t>(close - open - 1));
  // The start time is the 22nd field, the 20th after the command.
  const char* field = close + 1;
  for (int i = 0; i < 19 && field; ++i) {
    field = strchr(field + 1, ' ');
  }
  if (!field) return std::nullopt;
  char* end = nullptr;
  stat.startTicks = strtoull(field + 1, &end, 10);
  if (end == field + 1) return std::nullopt;
  return stat;
}

// The name the kernel gives a process that runs the program (or script) at `path`: the text
// after the last "/" as exec(2) was given it, cut to the length of /proc/PID/stat's field.
// The kernel's rule, not lastName(): a path it could run has no trailing "/".
std::string_view commandNameOf(std::string_view path) {
  return path.substr(path.rfind('/') + 1).substr(0, kCommandNameLength);
}

// The pid a /proc entry stands for, or -1 for an entry that is not a process ("self",
// "sys", ...): digits only, no leading zero, short enough for a pid.
int64_t pidOfEntry(const char* name) {
  if (*name < '1' || *name > '9') return -1;
  int64_t pid = 0;
  int digits = 0;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9' || ++digits > 18) return -1;
    pid = pid * 10 + (*name - '0');
  }
  return pid;
}

}  // namespace

RunningInstanceFinder::RunningInstanceFinder(std::string procRoot, uid_t uid,
                                             int64_t settleMilliseconds, size_t listingBytes)
    : m_procRoot(std::move(procRoot)),
      m_uid(uid),
      m_settleMilliseconds(settleMilliseconds),
      // Room for one entry of any name at least (getdents64 refuses a smaller buffer).
      m_listingBytes(std::max<size_t>(listingBytes, sizeof(dirent64))) {}

// Whether a process that started at `startTicks` (clock ticks after boot) is at least the
// settling time old.
bool RunningInstanceFinder::settled(unsigned long long startTicks) const {
  static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return false;
  const long double nowTicks =
      (static_cast<long double>(now.tv_sec) + now.tv_nsec / 1e9L) * ticksPerSecond;
  const long double ageMilliseconds =
      (nowTicks - static_cast<long double>(startTicks)) * 1000 / ticksPerSecond;
  return ageMilliseconds >= static_cast<long double>(m_settleMilliseconds);
}

bool RunningInstanceFinder::ownedByUser(const char* pid) {
  struct stat st{};
  return fstatat(m_proc.get(), pid, &st, 0) == 0 && st.st_uid == m_uid;
}

RunningInstanceFinder::Verdict RunningInstanceFinder::examine(const char* pid, int64_t pidNumber,
                                                              RunningApplication& application) {
  const int procFd = m_proc.get();
  char path[64];
  snprintf(path, sizeof path, "%s/exe", pid);
  char exe[4096];
  const ssize_t n = readlinkat(procFd, path, exe, sizeof exe - 1);
  if (n < 0 && errno == ENOENT) {
    // No program: a kernel thread or a zombie, which never get one (or a process gone
    // meanwhile, whose entry goes with it).
    return Verdict::NotInstance;
  }
  char statBuffer[512];
  if (n < 0) {
    // EACCES: another user's process (whose program the kernel keeps from us).
    if (errno != EACCES) return Verdict::NotYetKnown;
    const auto stat = readStat(procFd, pid, statBuffer);
    return stat && settled(stat->startTicks) ? Verdict::NotInstance : Verdict::NotYetKnown;
  }
  const std::string_view program(exe, static_cast<size_t>(n));
  if (ExecutableInBundle(program, m_bundleName)) {
    // Looked at again each time: its owner may be another user (whose copy does not count).
    if (!ownedByUser(pid)) return Verdict::NotYetKnown;
    application = {std::string(program), pidNumber};
    return Verdict::Instance;
  }

  // A "#!" program runs as its interpreter; the kernel passes the script's path as the
  // first or, when the "#!" line has an option, the second argument, and names the
  // process after the script. A process the kernel named after its own program runs no
  // script (most processes): its command line is not read.
  std::optional<ProcessStat> stat = readStat(procFd, pid, statBuffer);
  if (!stat) return Verdict::NotYetKnown;  // gone meanwhile
  if (stat->command == commandNameOf(program)) {
    return settled(stat->startTicks) ? Verdict::NotInstance : Verdict::NotYetKnown;
  }
  char cmdline[3 * 4096];
  const ssize_t got = readProcFile(procFd, pid, "cmdline", cmdline, sizeof cmdline - 1);
  if (got < 0) return Verdict::NotYetKnown;  // gone meanwhile
  cmdline[got] = '\0';
  const char* end = cmdline + got;
  const char* arg = cmdline + strlen(cmdline) + 1;  // past argv[0]
  for (int i = 1; i <= 2 && arg < end; ++i) {
    const size_t length = strnlen(arg, static_cast<size_t>(end - arg));
    // An argument cut off by the read is not a whole path.
    if (arg + length == end && got == static_cast<ssize_t>(sizeof cmdline - 1)) break;
    const std::string_view script(arg, length);
    if (script.starts_with('/') && ExecutableInBundle(script, m_bundleName)) {
      // An argument that merely names a file of the bundle (an editor's, say) is not a
      // script the process runs: then the kernel's name for the process is another.
      if (stat->command == commandNameOf(script)) {
        if (!ownedByUser(pid)) return Verdict::NotYetKnown;
        application = {std::string(script), pidNumber};
        return Verdict::Instance;
      }
    }
    arg += length + 1;
  }
  return settled(stat->startTicks) ? Verdict::NotInstance : Verdict::NotYetKnown;
}

std::optional<RunningApplication> RunningInstanceFinder::find(const std::string& bundleName) {
  if (bundleName != m_bundleName) {
    m_notInstances.clear();
    m_bundleName = bundleName;
  }
  if (m_proc) {
    if (lseek(m_proc.get(), 0, SEEK_SET) != 0) return std::nullopt;
  } else {
    m_proc.reset(open(m_procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_proc) return std::nullopt;
    // Not cleared: only the pages the kernel fills become the monitor's memory.
    m_listing = std::make_unique_for_overwrite<char[]>(m_listingBytes);
  }
  ++m_scan;
  // Known entries listed again: when they are all of them, none has gone.
  size_t listedAgain = 0;
  ssize_t got;
  while ((got = getdents64(m_proc.get(), m_listing.get(), m_listingBytes)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(m_listing.get() + at);
      at += e->d_reclen;
      const int64_t pid = pidOfEntry(e->d_name);
      if (pid < 0) continue;
      const Entry entry{pid, e->d_ino};
      if (auto known = m_notInstances.find(entry); known != m_notInstances.end()) {
        if (known->second != m_scan) ++listedAgain;
        known->second = m_scan;
        continue;
      }
      RunningApplication application;
      switch (examine(e->d_name, pid, application)) {
        case Verdict::Instance:
          // The entries not reached yet stay as they were.
          return application;
        case Verdict::NotInstance:
          m_notInstances.emplace(entry, m_scan);
          ++listedAgain;
          break;
        case Verdict::NotYetKnown:
          break;
      }
    }
  }
  // Only the entries still listed are kept, so the memory never outgrows /proc; after a
  // listing cut short by an error, nothing is dropped.
  if (got == 0 && listedAgain != m_notInstances.size()) {
    std::erase_if(m_notInstances, [this](const auto& known) { return known.second != m_scan; });
  }
  return std::nullopt;
}

}  // namespace platform::linux_impl
