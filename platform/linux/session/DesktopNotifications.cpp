#include "platform/linux/session/DesktopNotifications.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

namespace platform::linux_impl {
namespace {

constexpr const char* kAppName = "dongle-monitor";
constexpr const char* kIcon = "drive-removable-media";
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

}  // namespace

struct NotifyAnswers {
  static int first(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    static_cast<DesktopNotifications*>(userdata)->OnFirstReply(reply);
    return 0;
  }
  static int final(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    static_cast<DesktopNotifications*>(userdata)->OnFinalReply(reply);
    return 0;
  }
  static int capabilities(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    static_cast<DesktopNotifications*>(userdata)->OnCapabilities(reply);
    return 0;
  }
};

DesktopNotifications::DesktopNotifications(UserBus& bus, Clock now) : m_bus(bus), m_now(std::move(now)) {
  m_bus.SetPumpHook([this] { Retry(); });
}

DesktopNotifications::~DesktopNotifications() {
  m_bus.SetPumpHook(nullptr);
}

void DesktopNotifications::CopyStarted(const std::string& application, uint64_t totalBytes) {
  m_replySlot.reset();  // a late answer about an earlier copy's notification is of no use now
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
    Send(false, false, CopyStage::Progress, "transfer", PercentOf(m_done, m_total));
    return;
  }
  sd_bus* bus = m_bus.Get();
  if (!bus) {
    m_stage = Stage::Silent;
    return;
  }
  m_stage = Stage::Shown;
  m_lastSent = m_lastPump = now;
  AskCapabilities(bus);
  Send(true, false, CopyStage::Progress, "transfer", PercentOf(m_done, m_total));
}

void DesktopNotifications::CopyFinished(bool succeeded, const std::string& error) {
  const Stage stage = m_stage;
  m_stage = Stage::Idle;
  if (stage != Stage::Shown) return;  // a short copy, or no bus: nothing was shown
  m_succeeded = succeeded;
  m_error = error;
  // Sent by the first answer's handler when the id is not known yet, else now.
  m_finalPending = m_id != 0 || m_replySlot != nullptr;
  m_bus.Pump();
  Retry();
}

void DesktopNotifications::Retry() {
  if (m_finalPending && m_id != 0) SendFinal();
}

void DesktopNotifications::SendFinal() {
  m_finalPending = false;
  const int r = m_succeeded ? Send(false, true, CopyStage::Complete, "transfer.complete", 100)
                            : Send(false, true, CopyStage::Failed, "transfer.error", PercentOf(m_done, m_total));
  if (r >= 0) return;
  if (r == -ENOBUFS) {
    // The queue is full (a server that stopped reading): the next pump tries again.
    m_finalPending = true;
    return;
  }
  // Never left at "Copying ... NN%": a final that cannot go at all closes the notification.
  Close(m_id);
}

void DesktopNotifications::OnFirstReply(sd_bus_message* reply) {
  m_replySlot.reset();
  uint32_t id = 0;
  if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &id) < 0 || id == 0) {
    // No notification server: stay silent for the rest of this copy.
    if (m_stage == Stage::Shown) m_stage = Stage::Silent;
    m_finalPending = false;
    return;
  }
  m_id = id;
  Retry();
}

void DesktopNotifications::OnFinalReply(sd_bus_message* reply) {
  m_finalSlot.reset();
  // The server (or the bus) refused the last update: end the notification another way.
  if (sd_bus_message_is_method_error(reply, nullptr)) Close(m_finalId);
}

void DesktopNotifications::Close(uint32_t id) {
  sd_bus* bus = m_bus.Get();
  if (!bus || id == 0) return;
  // Not awaited: a server that refuses even this has nothing else to be told.
  sd_bus_call_method_async(bus, nullptr, kService, kPath, kService, "CloseNotification", nullptr, nullptr, "u", id);
}

void DesktopNotifications::AskCapabilities(sd_bus* bus) {
  if (bus == m_capabilitiesBus.get()) return;
  m_capabilitiesSlot.reset();
  // Held so that a connection opened later is never taken for this one.
  m_capabilitiesBus.reset(sd_bus_ref(bus));
  m_markup = Markup::Unknown;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_method_async(bus, &slot, kService, kPath, kService, "GetCapabilities", NotifyAnswers::capabilities,
                               this, nullptr) < 0) {
    m_capabilitiesBus.reset();
  }
  m_capabilitiesSlot.reset(slot);
}

void DesktopNotifications::OnCapabilities(sd_bus_message* reply) {
  m_capabilitiesSlot.reset();
  bool markup = false;
  bool read = !sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_enter_container(reply, 'a', "s") >= 0;
  const char* capability = nullptr;
  int r = 0;
  while (read && (r = sd_bus_message_read_basic(reply, 's', &capability)) > 0) {
    if (strcmp(capability, "body-markup") == 0) markup = true;
  }
  if (!read || r < 0) {
    // No server yet, or a garbled answer: escape, and ask again with the next notification.
    m_capabilitiesBus.reset();
    m_markup = Markup::Unknown;
    return;
  }
  m_markup = markup ? Markup::Read : Markup::Plain;
}

int DesktopNotifications::Send(bool first, bool final, CopyStage stage, const char* category, int value) {
  sd_bus* bus = m_bus.Get();
  if (!bus) return -ENOTCONN;
  // Until the server has said it reads no markup, escaping is the safe guess: an entity
  // shown as text is at worst odd, markup from a stick is not.
  const NotificationText text =
      CopyNotificationText(stage, m_application, m_done, m_total, m_error, m_markup != Markup::Plain);
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kService, kPath, kService, "Notify");
  const BusMessagePtr message(raw);
  sd_bus_message* m = message.get();
  if (r >= 0) {
    r = sd_bus_message_append(m, "susss", kAppName, first ? 0u : m_id, kIcon, text.summary.c_str(),
                              text.body.c_str());
  }
  if (r >= 0) r = sd_bus_message_append(m, "as", 0);
  if (r >= 0) {
    r = sd_bus_message_append(m, "a{sv}", 2, "category", "s", category, "value", "i", static_cast<int32_t>(value));
  }
  if (r >= 0) r = sd_bus_message_append(m, "i", static_cast<int32_t>(-1));  // the server's own timeout
  if (r >= 0) {
    sd_bus_slot* slot = nullptr;
    if (first) {
      // Queued, not awaited: the answer is read whenever it comes.
      r = sd_bus_call_async(bus, &slot, m, NotifyAnswers::first, this, 0);
      m_replySlot.reset(slot);
    } else if (final) {
      m_finalSlot.reset();
      m_finalId = m_id;
      r = sd_bus_call_async(bus, &slot, m, NotifyAnswers::final, this, 0);
      m_finalSlot.reset(slot);
    } else {
      // A full queue (a stuck server) drops an update; the next one says more anyway.
      sd_bus_message_set_expect_reply(m, 0);
      r = sd_bus_send(bus, m, nullptr);
    }
  }
  return r;
}

}  // namespace platform::linux_impl
