#pragma once
// Copy progress as a desktop notification (org.freedesktop.Notifications on the user bus):
// shown once a copy has taken about a second, updated in place at most once a second with
// the percentage and sizes, ended as complete or failed. Nothing here waits for the bus:
// messages are queued on the connection and written as the socket takes them, answers are
// read when they are there. A slow or stuck notification server costs the copy nothing
// (updates are then dropped); no bus or no server, and the copy goes on silently.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/files/CopyProgress.h"
#include "platform/linux/session/UserBus.h"

struct sd_bus_slot;
struct sd_bus_message;

namespace platform::linux_impl {

// "999 bytes", "1.5 kB", "84.0 MB", "1.2 GB" (powers of 1000, as file managers count).
std::string FormatSize(uint64_t bytes);
// "42% (84.0 MB of 200.0 MB)".
std::string ProgressText(uint64_t done, uint64_t total);

class DesktopNotifications : public CopyProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::milliseconds kQuietStart{1000};    // a shorter copy shows nothing
  static constexpr std::chrono::milliseconds kUpdateEvery{1000};   // at most one update a second

  explicit DesktopNotifications(UserBus& bus, Clock now = std::chrono::steady_clock::now);
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  void CopyStarted(const std::string& application, uint64_t totalBytes) override;
  void CopyAdvanced(uint64_t doneBytes) override;
  void CopyFinished(bool succeeded, const std::string& error) override;

 private:
  enum class Stage { Idle, Quiet, Shown, Silent };
  // Queues a Notify; `first` asks for the server's id of the new notification.
  void Send(bool first, const std::string& summary, const std::string& body, const char* category, int value);
  void SendFinal();
  // The server's answer to the first Notify: the id to update in place.
  void OnFirstReply(sd_bus_message* reply);
  friend struct NotifyAnswers;
  void DropReplySlot();

  UserBus& m_bus;
  Clock m_now;
  Stage m_stage = Stage::Idle;
  std::string m_application;
  uint64_t m_total = 0;
  uint64_t m_done = 0;
  std::chrono::steady_clock::time_point m_started{};
  std::chrono::steady_clock::time_point m_lastSent{};
  std::chrono::steady_clock::time_point m_lastPump{};
  uint32_t m_id = 0;               // the server's id of the shown notification; 0 until known
  sd_bus_slot* m_replySlot = nullptr;
  bool m_finalPending = false;     // the copy ended before the server said the id
  bool m_succeeded = false;
  std::string m_error;
};

}  // namespace platform::linux_impl
