/*
 * Serves signals and watched descriptors on one thread from a single poll() call. Each turn of
 * run() calls the hooks, rebuilds the poll set from the watches, waits, deals with signals and
 * then calls the ready handlers in the order they were registered. A termination signal ends the
 * loop before that turn's handlers run.
 */
#include "platform/linux/daemon/EventLoop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace platform::linux_impl {

int reapChildren() {
  int count = 0;
  int status = 0;
  while (waitpid(-1, &status, WNOHANG) > 0) ++count;
  return count;
}

EventLoop::EventLoop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGCHLD);
  // Blocking comes first: an unblocked SIGTERM would end the process by its default action instead
  // of reaching the descriptor.
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) throw std::runtime_error(strerror(errno));
  // Non-blocking, because run() reads until the queue is empty and the last read must fail rather
  // than wait.
  m_signalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (m_signalFd < 0) throw std::runtime_error(std::string("signalfd: ") + strerror(errno));
}

EventLoop::~EventLoop() {
  if (m_signalFd >= 0) close(m_signalFd);
}

void EventLoop::watch(int fd, std::function<void()> onReadable) {
  if (fd >= 0) m_watches.push_back({[fd] { return pollfd{fd, POLLIN, 0}; }, std::move(onReadable)});
}

void EventLoop::watch(std::function<pollfd()> describe, std::function<void()> onReady) {
  m_watches.push_back({std::move(describe), std::move(onReady)});
}

int EventLoop::run(const std::function<void()>& onTerminate, std::string& error) {
  // Children that ended before the loop started are reaped now.
  reapChildren();
  std::vector<pollfd> fds;
  for (;;) {
    for (const auto& hook : m_beforeWait) hook();
    fds.clear();
    // The signal descriptor takes slot 0, so slot i belongs to m_watches[i - 1].
    fds.push_back({m_signalFd, POLLIN, 0});
    // poll() passes over negative descriptors, so the positions keep matching m_watches.
    for (const Watch& w : m_watches) fds.push_back(w.describe());
    int n = poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::string("poll: ") + strerror(errno);
      if (onTerminate) onTerminate();
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      bool terminate = false;
      while (read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM) terminate = true;
      }
      // SIGCHLD signals coalesce: reap everything that has ended.
      reapChildren();
      if (terminate) {
        if (onTerminate) onTerminate();
        return 0;
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // poll() reports POLLERR and POLLHUP unasked; if they were not passed on, the next wait
      // would return at once with nobody acting on them.
      if (fds[i].fd >= 0 && (fds[i].revents & (fds[i].events | POLLERR | POLLHUP))) m_watches[i - 1].onReady();
    }
  }
}

}  // namespace platform::linux_impl
