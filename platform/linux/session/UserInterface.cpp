#include "platform/linux/session/UserInterface.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/linux/base/HeldChild.h"  // spawnProgram

namespace platform::linux_impl {
namespace {

bool stopRequested() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && (sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1);
}

// Waits for the dialog to end. The event loop reads SIGINT and SIGTERM from a signalfd, so
// they stay blocked while a dialog is open: a stop request would wait for the user. Instead
// it closes the dialog (false) and stays pending for the loop.
bool waitForDialog(pid_t pid, int& status) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool stopped = false;
  int roundsSinceStop = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (!stopped && stopRequested()) {
      kill(pid, SIGTERM);
      stopped = true;
    } else if (stopped && ++roundsSinceStop == 10) {
      kill(pid, SIGKILL);  // a dialog that ignores SIGTERM must not hold the stop up
    }
    if (pidfd >= 0) {
      pollfd fd{pidfd, POLLIN, 0};
      poll(&fd, 1, 200);
    } else {
      poll(nullptr, 0, 50);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return !stopped;
}

}  // namespace

LinuxUserInterface::LinuxUserInterface(SystemLog& log) : m_log(log) {}

std::string LinuxUserInterface::dialogProgram() const {
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if (!(x && *x) && !(wayland && *wayland)) return {};
  const char* pathVar = getenv("PATH");
  std::stringstream path(pathVar && *pathVar ? pathVar : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');) {
    if (dir.empty() || dir[0] != '/') continue;  // never a relative folder
    const std::string candidate = dir + "/zenity";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

void LinuxUserInterface::runModalAlert(const std::string& message, const std::string& button) {
  const std::string zenity = dialogProgram();
  if (!zenity.empty()) {
    // The text goes as one argument (never through a shell) and is shown as plain text.
    pid_t pid = spawnProgram(zenity, {zenity, "--warning", "--no-markup", "--title=dongle-monitor",
                                      "--text=" + message, "--ok-label=" + button});
    if (pid > 0) {
      int status = 0;
      // zenity exits 0 (button) or 1 (window closed); anything else means it could not
      // show the dialog, so the message still has to reach someone, as it does when a stop
      // request closed the dialog.
      if (waitForDialog(pid, status) && WIFEXITED(status) && WEXITSTATUS(status) <= 1) return;
    }
  }
  LogEvent alert{LogEventKind::kAlert};
  alert.reason = message;
  m_log.Event(LogSeverity::kWarning, "ALERT: " + message, alert);
}

void LinuxUserInterface::presentError(const std::string& domain, int64_t code, const std::string& description) {
  runModalAlert(description + " (" + domain + " error " + std::to_string(code) + ")", "Ok");
}

}  // namespace platform::linux_impl
