/*
 * One worker thread and its callers share a single question and answer under m_mutex. Begin stores
 * a name and sets m_busy, Run asks the finder with the mutex released, and Find waits for m_busy
 * to clear, then takes the matching answer or asks the finder itself. Forget does not wait: it
 * marks an unfinished answer to be dropped.
 */
#include "platform/linux/apps/InstanceCheckAhead.h"

namespace platform::linux_impl {

InstanceCheckAhead::~InstanceCheckAhead() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void InstanceCheckAhead::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stop || (m_busy && !m_answered); });
    if (m_stop) return;
    const std::string name = m_name;
    // Released so that Forget can return at once during a slow listing; m_busy stays true and
    // keeps Begin and Find off the finder.
    lock.unlock();
    auto answer = m_finder.find(name);
    lock.lock();
    m_answer = std::move(answer);
    // An answer let go while it was made is not kept for a later question.
    m_answered = !m_discard;
    m_discard = false;
    m_busy = false;
    m_changed.notify_all();
  }
}

void InstanceCheckAhead::WaitIdle(std::unique_lock<std::mutex>& lock) {
  m_changed.wait(lock, [this] { return !m_busy; });
}

void InstanceCheckAhead::Begin(const std::string& bundleName) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Comes before the test for an empty name, so Begin("") makes the thread and asks nothing.
  if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  if (bundleName.empty()) return;
  WaitIdle(lock);
  m_name = bundleName;
  m_discard = false;
  m_answered = false;
  m_answer.reset();
  m_busy = true;
  lock.unlock();
  m_changed.notify_all();
}

std::optional<RunningApplication> InstanceCheckAhead::Find(const std::string& bundleName) {
  std::unique_lock<std::mutex> lock(m_mutex);
  WaitIdle(lock);
  if (m_answered && m_name == bundleName) {
    m_answered = false;
    return std::move(m_answer);
  }
  m_answered = false;
  // The thread is idle and stays so while the lock is held: the finder is this thread's.
  return m_finder.find(bundleName);
}

void InstanceCheckAhead::Forget() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_busy) {
    m_discard = true;
    return;
  }
  m_answered = false;
  m_answer.reset();
}

}  // namespace platform::linux_impl
