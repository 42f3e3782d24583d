#include "platform/linux/Workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/linux/Bundles.h"

extern char** environ;

namespace platform::linux_impl {
namespace {

// Whether `path` is a "#!" script: an executable regular file starting with those two
// bytes. Only such files are opened: an argument may name a FIFO or a device, which must
// not be read or opened by accident.
bool isScript(const char* path) {
  struct stat st{};
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  char head[2] = {};
  bool yes = read(fd, head, 2) == 2 && head[0] == '#' && head[1] == '!';
  close(fd);
  return yes;
}

}  // namespace

// This scan sits on the path from plug-in to launch, so it keeps to few system calls per
// process: kernel threads (no exe) cost one readlink, the owner is asked only then, and the
// command line is read with one read of its first bytes (only the first arguments matter).
std::vector<RunningApplication> userExecutables(const std::string& procRoot, uid_t uid,
                                                KernelThreadCache* kernelThreads) {
  std::vector<RunningApplication> result;
  DIR* dir = opendir(procRoot.c_str());
  if (!dir) return result;
  KernelThreadCache seen;
  const int procFd = dirfd(dir);
  char path[sizeof(dirent::d_name) + 16];  // "<pid>/cmdline"
  char exe[4096];
  char cmdline[3 * 4096];
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9' || strlen(e->d_name) > 20) continue;
    const ProcessEntry entry{static_cast<uint64_t>(e->d_ino), e->d_name};
    if (kernelThreads && kernelThreads->contains(entry)) {
      seen.insert(entry);
      continue;
    }
    snprintf(path, sizeof path, "%s/exe", e->d_name);
    ssize_t n = readlinkat(procFd, path, exe, sizeof exe - 1);
    if (n <= 0) {
      // No program (ENOENT): a kernel thread or a zombie, which never gets one.
      if (kernelThreads && n < 0 && errno == ENOENT) seen.insert(entry);
      continue;  // kernel threads, other users' processes, or gone meanwhile
    }
    struct stat st{};
    if (fstatat(procFd, e->d_name, &st, 0) != 0 || st.st_uid != uid) continue;
    const int64_t pid = strtoll(e->d_name, nullptr, 10);
    result.push_back({std::string(exe, static_cast<size_t>(n)), pid});
    // "#!" programs run as their interpreter; the kernel passes the script's path as the
    // first or, when the "#!" line has an option, the second argument.
    snprintf(path, sizeof path, "%s/cmdline", e->d_name);
    int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got = read(fd, cmdline, sizeof cmdline - 1);
    close(fd);
    if (got <= 0) continue;
    cmdline[got] = '\0';
    const char* end = cmdline + got;
    const char* arg = cmdline + strlen(cmdline) + 1;  // past argv[0]
    for (int i = 1; i <= 2 && arg < end; ++i) {
      const size_t length = strnlen(arg, static_cast<size_t>(end - arg));
      // An argument cut off by the read is not a whole path.
      if (arg + length == end && got == static_cast<ssize_t>(sizeof cmdline - 1)) break;
      if (arg[0] == '/' && isScript(arg)) {
        result.push_back({std::string(arg, length), pid});
        break;
      }
      arg += length + 1;
    }
  }
  closedir(dir);
  // Only the entries still listed are kept, so the cache never outgrows /proc.
  if (kernelThreads) *kernelThreads = std::move(seen);
  return result;
}

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The monitor blocks its signals to read them from a signalfd; the child must not
  // inherit that.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec as its result (it waits for the exec over a
  // close-on-exec channel), so a program that cannot run is a failed launch here.
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

LinuxWorkspace::LinuxWorkspace(SystemLog& log, ApplicationScopes* scopes) : m_log(log), m_launcher(scopes, log) {}

std::vector<RunningApplication> LinuxWorkspace::runningApplications() {
  return userExecutables("/proc", getuid(), &m_kernelThreads);
}

bool LinuxWorkspace::launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments) {
  std::string why;
  auto program = bundleProgramPath(bundlePath, &why);
  if (!program) {
    m_log.Log(LogSeverity::kWarning, "Cannot launch " + bundlePath + ": " + why);
    return false;
  }
  std::vector<std::string> argv{*program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (m_launcher.Launch(*program, argv, bundlePath) < 0) {
    m_log.Log(LogSeverity::kWarning, "Cannot launch " + *program + ": " + strerror(errno));
    return false;
  }
  return true;
}

}  // namespace platform::linux_impl
