#include "platform/linux/HeldChild.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform::linux_impl {
namespace {

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void runChild(const char* program, char* const* argv, int holdRead, int execWrite) {
  setsid();
  const int null = open("/dev/null", O_RDONLY);
  if (null >= 0 && null != STDIN_FILENO) {
    dup2(null, STDIN_FILENO);
    close(null);
  }
  // The monitor blocks its signals to read them from a signalfd; the program must not
  // inherit that.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Hold until released (end of file: the parent closed its end, or died).
  char byte;
  while (read(holdRead, &byte, 1) < 0 && errno == EINTR) {
  }
  close(holdRead);
  execve(program, argv, environ);
  const int error = errno;
  while (write(execWrite, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

}  // namespace

std::optional<HeldChild> HeldChild::Start(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int hold[2], exec[2];
  if (pipe2(hold, O_CLOEXEC) != 0) return std::nullopt;
  if (pipe2(exec, O_CLOEXEC) != 0) {
    const int error = errno;
    close(hold[0]);
    close(hold[1]);
    errno = error;
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(hold[1]);
    close(exec[0]);
    runChild(program.c_str(), args.data(), hold[0], exec[1]);
  }
  const int error = errno;
  close(hold[0]);
  close(exec[1]);
  if (pid < 0) {
    close(hold[1]);
    close(exec[0]);
    errno = error;
    return std::nullopt;
  }
  return HeldChild(pid, hold[1], exec[0]);
}

HeldChild::HeldChild(HeldChild&& other) noexcept
    : m_pid(other.m_pid), m_holdFd(other.m_holdFd), m_execFd(other.m_execFd) {
  other.m_pid = -1;
  other.m_holdFd = -1;
  other.m_execFd = -1;
}

HeldChild::~HeldChild() {
  if (m_holdFd >= 0) close(m_holdFd);
  if (m_execFd >= 0) close(m_execFd);
}

int HeldChild::Release() {
  if (m_holdFd < 0) return EINVAL;
  close(m_holdFd);
  m_holdFd = -1;
  int error = 0;
  ssize_t got;
  while ((got = read(m_execFd, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(m_execFd);
  m_execFd = -1;
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace platform::linux_impl
