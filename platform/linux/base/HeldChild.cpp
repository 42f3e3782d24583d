#include "platform/linux/base/HeldChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

extern char** environ;

namespace platform::linux_impl {
namespace {

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void runChild(const char* program, char* const* argv, int holdRead, int execWrite) {
  SetUpChildForProgram();
  // Hold until released (end of file: the parent closed its end, or died).
  char byte;
  while (read(holdRead, &byte, 1) < 0 && errno == EINTR) {
  }
  close(holdRead);
  execve(program, argv, environ);
  const int error = errno;
  // A parent that stopped waiting has closed its end: the late failure then ends only
  // this child, by its exit status rather than by SIGPIPE.
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  while (write(execWrite, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

}  // namespace

void SetUpChildForProgram() {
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
}

std::optional<HeldChild> HeldChild::Start(const std::string& program, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int hold[2], exec[2];
  if (pipe2(hold, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd holdRead(hold[0]), holdWrite(hold[1]);
  if (pipe2(exec, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd execRead(exec[0]), execWrite(exec[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child must not hold the write end of its own hold.
    close(holdWrite.release());
    close(execRead.release());
    runChild(program.c_str(), args.data(), holdRead.get(), execWrite.get());
  }
  if (pid < 0) {
    const int error = errno;
    for (UniqueFd* fd : {&holdRead, &holdWrite, &execRead, &execWrite}) fd->reset();
    errno = error;
    return std::nullopt;
  }
  return HeldChild(pid, std::move(holdWrite), std::move(execRead));
}

ExecOutcome HeldChild::Release(std::chrono::milliseconds bound) {
  using State = ExecOutcome::State;
  if (!m_holdFd) return {State::kFailed, EINVAL, m_pid, UniqueFd()};
  m_holdFd.reset();
  // The exec channel closes at a successful exec and carries the errno of a failed one;
  // poll, not a blocking read, so that an exec held in the kernel cannot hold the caller.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd channel{m_execFd.get(), POLLIN, 0};
    const int ready = poll(&channel, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready > 0) break;
    if (ready < 0 && errno == EINTR) continue;
    // Past the bound (or poll itself failed): the child finishes its exec on its own; the
    // channel goes with the outcome, for a caller that still wants to hear it.
    return {State::kPending, 0, m_pid, std::move(m_execFd)};
  }
  int error = 0;
  ssize_t got;
  while ((got = read(m_execFd.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  m_execFd.reset();
  if (got != static_cast<ssize_t>(sizeof error)) return {State::kRunning, 0, m_pid, UniqueFd()};
  // The child has nothing left to do but exit: no zombie is left behind by a failed exec.
  while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return {State::kFailed, error, m_pid, UniqueFd()};
}

ExecOutcome::State ExecOutcomeOf(int channel, int& error) {
  pollfd ready{channel, POLLIN, 0};
  if (poll(&ready, 1, 0) <= 0) return ExecOutcome::State::kPending;
  error = 0;
  ssize_t got;
  while ((got = read(channel, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got < 0 && errno == EAGAIN) return ExecOutcome::State::kPending;
  return got == static_cast<ssize_t>(sizeof error) ? ExecOutcome::State::kFailed : ExecOutcome::State::kRunning;
}

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv) {
  auto child = HeldChild::Start(program, argv);
  if (!child) return -1;
  const ExecOutcome outcome = child->Release();
  if (outcome.state == ExecOutcome::State::kFailed) {
    errno = outcome.error;
    return -1;
  }
  return outcome.pid;
}

}  // namespace platform::linux_impl
