#include "platform/linux/session/UserBus.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace platform::linux_impl {

UserBus::~UserBus() {
  if (m_bus) sd_bus_flush_close_unref(m_bus);
}

sd_bus* UserBus::Get() {
  if (m_bus && sd_bus_is_open(m_bus) > 0) return m_bus;
  if (m_bus) {
    m_bus = sd_bus_close_unref(m_bus);
  }
  // DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus: the bus the user manager and the
  // desktop's notification server are on.
  const int rc = sd_bus_open_user_with_description(&m_bus, "dongle-monitor");
  if (rc < 0) {
    m_bus = nullptr;
    m_error = std::string("no user bus: ") + strerror(-rc);
    return nullptr;
  }
  m_error.clear();
  return m_bus;
}

void UserBus::Pump() {
  if (!m_bus) return;
  // Each call dispatches at most one message; stop when nothing is left or on failure.
  while (sd_bus_process(m_bus, nullptr) > 0) {
  }
  if (m_pumped) m_pumped();
}

pollfd UserBus::PollFor() const {
  if (!m_bus || sd_bus_is_open(m_bus) <= 0) return {-1, 0, 0};
  const int fd = sd_bus_get_fd(m_bus);
  const int events = sd_bus_get_events(m_bus);
  return {fd, static_cast<short>(events < 0 ? POLLIN : events), 0};
}

}  // namespace platform::linux_impl
