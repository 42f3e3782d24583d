#pragma once
// The monitor's main loop: one thread asleep in poll() until the mount table changes or a
// signal arrives. No timers: an idle monitor costs nothing.

#include <poll.h>

#include <functional>
#include <string>
#include <vector>

namespace platform::linux_impl {

class EventLoop {
 public:
  // Blocks SIGINT, SIGTERM and SIGCHLD and reads them from a signalfd instead. Create the
  // loop before any thread or child process. Throws std::runtime_error when the signals
  // cannot be taken over: a process without its loop has nothing to return to.
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Calls `onReadable` on the loop whenever `fd` becomes readable.
  void watch(int fd, std::function<void()> onReadable);
  // Calls `onReady` whenever the descriptor and events that `describe` gives (asked before
  // each wait: a connection may change its descriptor or want to write) are ready. A
  // descriptor of -1 is skipped.
  void watch(std::function<pollfd()> describe, std::function<void()> onReady);
  // Calls `hook` each time before the loop waits, once every handler of a turn has run:
  // work that must follow an event but not delay its handling.
  void beforeWait(std::function<void()> hook) { m_beforeWait.push_back(std::move(hook)); }

  // Runs until SIGINT or SIGTERM arrives, then calls `onTerminate` and returns the exit
  // status 0. Child processes that end are reaped as they end. When the wait itself fails
  // it also calls `onTerminate`, and returns 1 with the reason in `error`.
  int run(const std::function<void()>& onTerminate, std::string& error);

 private:
  struct Watch {
    std::function<pollfd()> describe;
    std::function<void()> onReady;
  };
  int m_signalFd = -1;
  std::vector<Watch> m_watches;
  std::vector<std::function<void()>> m_beforeWait;
};

// Reaps every child that has ended; returns how many.
int reapChildren();

}  // namespace platform::linux_impl
