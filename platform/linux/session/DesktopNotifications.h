#pragma once
// Copy progress as a desktop notification (org.freedesktop.Notifications on the user bus):
// shown once a copy has taken about a second, updated in place at most once a second with
// the percentage and sizes, ended as complete or failed. Nothing here waits for the bus:
// messages are queued on the connection and written as the socket takes them, answers are
// read when they are there. A slow or stuck notification server costs the copy nothing
// (updates are then dropped); no bus or no server, and the copy goes on silently.
// What the notification says is CopyNotificationText's: stick text is never markup.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/files/CopyProgress.h"
#include "platform/linux/session/BusHandles.h"
#include "platform/linux/session/CopyNotificationText.h"
#include "platform/linux/session/UserBus.h"


namespace platform::linux_impl {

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

  // The server's id of the notification shown for this copy, 0 while it is not known.
  uint32_t ShownId() const { return m_id; }
  // Whether text is escaped for markup: until the server has said that it reads no markup.
  bool EscapesMarkup() const { return m_markup != Markup::Plain; }

 private:
  enum class Stage { Idle, Quiet, Shown, Silent };
  enum class Markup { Unknown, Read, Plain };
  // Queues a Notify; `first` asks for the server's id of the new notification, `final`
  // for an answer too (a refused final closes the notification). Returns sd-bus's result.
  int Send(bool first, bool final, CopyStage stage, const char* category, int value);
  void SendFinal();
  void Close(uint32_t id);
  // Asks the server once per connection whether it reads body markup.
  void AskCapabilities(sd_bus* bus);
  // The server's answer to the first Notify: the id to update in place.
  void OnFirstReply(sd_bus_message* reply);
  void OnFinalReply(sd_bus_message* reply);
  void OnCapabilities(sd_bus_message* reply);
  // After each pump of the bus: a final the full queue did not take goes now.
  void Retry();
  friend struct NotifyAnswers;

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
  BusSlotPtr m_replySlot;
  BusSlotPtr m_finalSlot;
  uint32_t m_finalId = 0;          // the notification the final above ends
  bool m_finalPending = false;     // the copy ended before the final could go
  bool m_succeeded = false;
  std::string m_error;
  BusRef m_capabilitiesBus;  // the connection asked (a reference), null: ask again
  BusSlotPtr m_capabilitiesSlot;
  Markup m_markup = Markup::Unknown;
};

}  // namespace platform::linux_impl
