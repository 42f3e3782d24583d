#include "platform/linux/session/DesktopNotifications.h"

#include <systemd/sd-bus.h>

#include <cinttypes>
#include <cstdio>

namespace platform::linux_impl {
namespace {

constexpr const char* kAppName = "dongle-monitor";
constexpr const char* kIcon = "drive-removable-media";

int percentOf(uint64_t done, uint64_t total) {
  if (total == 0) return 0;
  if (done >= total) return 100;
  return static_cast<int>(static_cast<long double>(done) * 100 / static_cast<long double>(total));
}

}  // namespace

struct NotifyAnswers {
  static int first(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    static_cast<DesktopNotifications*>(userdata)->OnFirstReply(reply);
    return 0;
  }
};

std::string FormatSize(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  while (value >= 999.95 && unit + 1 < sizeof units / sizeof *units) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string ProgressText(uint64_t done, uint64_t total) {
  return std::to_string(percentOf(done, total)) + "% (" + FormatSize(done) + " of " + FormatSize(total) + ")";
}

DesktopNotifications::DesktopNotifications(UserBus& bus, Clock now) : m_bus(bus), m_now(std::move(now)) {}

DesktopNotifications::~DesktopNotifications() { DropReplySlot(); }

void DesktopNotifications::DropReplySlot() {
  if (m_replySlot) m_replySlot = sd_bus_slot_unref(m_replySlot);
}

void DesktopNotifications::CopyStarted(const std::string& application, uint64_t totalBytes) {
  DropReplySlot();  // a late answer about an earlier copy's notification is of no use now
  m_stage = Stage::Quiet;
  m_application = application;
  m_total = totalBytes;
  m_done = 0;
  m_id = 0;
  m_finalPending = false;
  m_started = m_now();
}

void DesktopNotifications::CopyAdvanced(uint64_t doneBytes) {
  m_done = doneBytes;
  if (m_stage != Stage::Quiet && m_stage != Stage::Shown) return;
  const auto now = m_now();
  if (now - m_started < kQuietStart) return;
  if (m_stage == Stage::Shown) {
    // Read the server's answers now and then (cheap, never waits).
    if (now - m_lastPump >= std::chrono::milliseconds(100)) {
      m_lastPump = now;
      m_bus.Pump();
    }
    if (now - m_lastSent < kUpdateEvery) return;
    if (m_id == 0) return;  // the first one is not answered yet: nothing to update in place
    // A bus that has not taken the last update yet gets no other: the queue never grows.
    uint64_t queued = 0;
    if (sd_bus* bus = m_bus.Get(); !bus || sd_bus_get_n_queued_write(bus, &queued) < 0 || queued > 0) return;
    m_lastSent = now;
    Send(false, "Copying " + m_application + " from the dongle", ProgressText(m_done, m_total), "transfer",
         percentOf(m_done, m_total));
    return;
  }
  if (!m_bus.Get()) {
    m_stage = Stage::Silent;
    return;
  }
  m_stage = Stage::Shown;
  m_lastSent = m_lastPump = now;
  Send(true, "Copying " + m_application + " from the dongle", ProgressText(m_done, m_total), "transfer",
       percentOf(m_done, m_total));
}

void DesktopNotifications::CopyFinished(bool succeeded, const std::string& error) {
  const Stage stage = m_stage;
  m_stage = Stage::Idle;
  if (stage != Stage::Shown) return;  // a short copy, or no bus: nothing was shown
  m_succeeded = succeeded;
  m_error = error;
  m_bus.Pump();
  if (m_id == 0) {
    // Sent by the answer's handler, when the event loop reads it.
    m_finalPending = m_replySlot != nullptr;
    return;
  }
  SendFinal();
}

void DesktopNotifications::SendFinal() {
  m_finalPending = false;
  if (m_succeeded) {
    Send(false, "Copied " + m_application + " from the dongle", FormatSize(m_total), "transfer.complete", 100);
  } else {
    Send(false, "Copying " + m_application + " from the dongle failed", m_error, "transfer.error",
         percentOf(m_done, m_total));
  }
}

void DesktopNotifications::OnFirstReply(sd_bus_message* reply) {
  m_replySlot = sd_bus_slot_unref(m_replySlot);
  uint32_t id = 0;
  if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &id) < 0 || id == 0) {
    // No notification server: stay silent for the rest of this copy.
    if (m_stage == Stage::Shown) m_stage = Stage::Silent;
    m_finalPending = false;
    return;
  }
  m_id = id;
  if (m_finalPending) SendFinal();
}

void DesktopNotifications::Send(bool first, const std::string& summary, const std::string& body,
                                const char* category, int value) {
  sd_bus* bus = m_bus.Get();
  if (!bus) return;
  sd_bus_message* m = nullptr;
  int r = sd_bus_message_new_method_call(bus, &m, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications", "Notify");
  if (r >= 0) r = sd_bus_message_append(m, "susss", kAppName, first ? 0u : m_id, kIcon, summary.c_str(), body.c_str());
  if (r >= 0) r = sd_bus_message_append(m, "as", 0);
  if (r >= 0) {
    r = sd_bus_message_append(m, "a{sv}", 2, "category", "s", category, "value", "i", static_cast<int32_t>(value));
  }
  if (r >= 0) r = sd_bus_message_append(m, "i", static_cast<int32_t>(-1));  // the server's own timeout
  if (r >= 0) {
    if (first) {
      // Queued, not awaited: the answer is read whenever it comes.
      r = sd_bus_call_async(bus, &m_replySlot, m, NotifyAnswers::first, this, 0);
    } else {
      sd_bus_message_set_expect_reply(m, 0);
      r = sd_bus_send(bus, m, nullptr);
    }
  }
  // A full queue (a stuck server) drops the update; the next one says more anyway.
  (void)r;
  sd_bus_message_unref(m);
}

}  // namespace platform::linux_impl
