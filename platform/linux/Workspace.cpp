#include "platform/linux/Workspace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/linux/Bundles.h"

extern char** environ;

namespace platform::linux_impl {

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

LinuxWorkspace::LinuxWorkspace(SystemLog& log, ApplicationScopes* scopes)
    : m_log(log), m_instances("/proc", getuid()), m_launcher(scopes, log) {}

std::optional<RunningApplication> LinuxWorkspace::runningInstance(const std::string& bundleName) {
  return m_instances.find(bundleName);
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
