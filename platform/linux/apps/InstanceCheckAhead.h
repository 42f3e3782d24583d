#pragma once
// The running-instance check started ahead of its question. Listing /proc is the largest
// part of the check, and it grows with every process of the machine; when a volume arrives,
// the check for the bundle the monitor launches can run on a thread of its own while the
// monitor looks at the volume, and its answer is there, or nearly, when the monitor asks.
// The answer still comes from a listing made after the volume arrived, before anything is
// launched; it answers one question only, and any other question is answered afresh.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Platform.h"
#include "platform/linux/apps/RunningInstances.h"

namespace platform::linux_impl {

class InstanceCheckAhead {
 public:
  explicit InstanceCheckAhead(RunningInstanceFinder& finder) : m_finder(finder) {}
  ~InstanceCheckAhead();
  InstanceCheckAhead(const InstanceCheckAhead&) = delete;
  InstanceCheckAhead& operator=(const InstanceCheckAhead&) = delete;

  // Starts the check for `bundleName` on the thread (made at the first call: never while a
  // volume waits, if the first call comes at start-up with an empty name). An answer not
  // asked for is dropped at the next Begin or Forget.
  void Begin(const std::string& bundleName);
  // The check's answer for `bundleName`: the one begun ahead when it was for this name
  // (waiting for it to end), else a check made now.
  std::optional<RunningApplication> Find(const std::string& bundleName);
  // Drops an answer nobody asked for (the loop calls it once the event is handled).
  void Forget();

 private:
  void Run();
  void WaitIdle(std::unique_lock<std::mutex>& lock);

  RunningInstanceFinder& m_finder;  // used by one thread at a time, under m_mutex's rule
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::thread m_thread;
  bool m_stop = false;
  bool m_busy = false;      // the thread is checking
  bool m_answered = false;  // m_answer holds the answer for m_name
  bool m_discard = false;   // the answer being made is not to be kept
  std::string m_name;       // what the thread checks, or checked
  std::optional<RunningApplication> m_answer;
};

}  // namespace platform::linux_impl
