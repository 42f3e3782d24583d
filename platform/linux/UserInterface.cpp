#include "platform/linux/UserInterface.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/linux/Workspace.h"

namespace platform::linux_impl {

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
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // zenity exits 0 (button) or 1 (window closed); anything else means it could not
      // show the dialog, so the message still has to reach someone.
      if (WIFEXITED(status) && WEXITSTATUS(status) <= 1) return;
    }
  }
  m_log.NSLog("ALERT: " + message);
}

void LinuxUserInterface::presentError(const std::string& domain, int64_t code, const std::string& description) {
  runModalAlert(description + " (" + domain + " error " + std::to_string(code) + ")", "Ok");
}

}  // namespace platform::linux_impl
