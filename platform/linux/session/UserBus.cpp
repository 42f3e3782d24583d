#include "platform/linux/session/UserBus.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace platform::linux_impl {
namespace {

// The socket a plain user-bus address names ("unix:path=P", or $XDG_RUNTIME_DIR/bus when no
// address is set); none for any other address, which is left to sd-bus.
std::optional<std::string> busSocketPath() {
  if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS")) {
    constexpr std::string_view prefix = "unix:path=";
    const std::string_view text(address);
    if (!text.starts_with(prefix)) return std::nullopt;
    const std::string_view path = text.substr(prefix.size());
    // A path with escapes, or a second address or key after it, is sd-bus's to read.
    if (path.empty() || path.find_first_of(",;%") != std::string_view::npos) return std::nullopt;
    return std::string(path);
  }
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return std::nullopt;
  return std::string(runtime) + "/bus";
}

}  // namespace

UserBus::~UserBus() {
  if (m_bus) sd_bus_flush_close_unref(m_bus);
}

sd_bus* UserBus::Get() {
  if (m_bus && sd_bus_is_open(m_bus) > 0) return m_bus;
  if (m_bus) {
    m_bus = sd_bus_close_unref(m_bus);
  }
  // DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus: the bus the user manager and the
  // desktop's notification server are on. Each launch asks for it again when there is none:
  // a socket file that is not there is seen by one call, not by making a connection.
  if (const auto path = busSocketPath(); path && access(path->c_str(), F_OK) != 0 && errno == ENOENT) {
    m_error = std::string("no user bus: ") + strerror(ENOENT);
    return nullptr;
  }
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
