#include "platform/linux/Workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/Bundles.h"
#include "platform/linux/PropertyLists.h"

extern char** environ;

namespace platform::linux_impl {
namespace {

bool startsWithShebang(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[2] = {};
  bool yes = read(fd, head, 2) == 2 && head[0] == '#' && head[1] == '!';
  close(fd);
  return yes;
}

}  // namespace

std::vector<std::string> userExecutables(const std::string& procRoot, uid_t uid) {
  std::vector<std::string> result;
  DIR* dir = opendir(procRoot.c_str());
  if (!dir) return result;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string base = procRoot + "/" + e->d_name;
    struct stat st{};
    if (stat(base.c_str(), &st) != 0 || st.st_uid != uid) continue;
    char exe[4096];
    ssize_t n = readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0) continue;  // kernel threads, or gone meanwhile
    result.emplace_back(exe, static_cast<size_t>(n));
    // "#!" programs run as their interpreter; the kernel passes the script's path as the
    // first or, when the "#!" line has an option, the second argument.
    std::string error;
    auto cmdline = readWholeFile(base + "/cmdline", error);
    if (!cmdline) continue;
    std::vector<std::string> args;
    for (size_t pos = 0; pos < cmdline->size() && args.size() < 3;) {
      size_t end = cmdline->find('\0', pos);
      if (end == std::string::npos) end = cmdline->size();
      args.push_back(cmdline->substr(pos, end - pos));
      pos = end + 1;
    }
    for (size_t i = 1; i < args.size(); ++i) {
      if (!args[i].empty() && args[i][0] == '/' && startsWithShebang(args[i])) {
        result.push_back(args[i]);
        break;
      }
    }
  }
  closedir(dir);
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

LinuxWorkspace::LinuxWorkspace(SystemLog& log) : m_log(log) {}

std::vector<std::string> LinuxWorkspace::runningApplicationExecutables() {
  return userExecutables("/proc", getuid());
}

bool LinuxWorkspace::launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments) {
  auto program = bundleProgramPath(bundlePath);
  if (!program) {
    m_log.NSLog("Cannot launch " + bundlePath + ": no usable CFBundleExecutable in its Info.plist");
    return false;
  }
  std::vector<std::string> argv{*program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  if (spawnProgram(*program, argv) < 0) {
    m_log.NSLog("Cannot launch " + *program + ": " + strerror(errno));
    return false;
  }
  return true;
}

}  // namespace platform::linux_impl
