#pragma once
// The user's D-Bus connection (sd-bus), opened once and shared by the services that talk to
// the desktop: the user manager (application scopes) and the notification server. Opening
// it never waits for the bus: authentication and the hello run as messages flow, so a bus
// that is slow or stuck costs nothing until someone waits for an answer on purpose.

#include <poll.h>

#include <functional>
#include <string>

struct sd_bus;

namespace platform::linux_impl {

class UserBus {
 public:
  UserBus() = default;
  ~UserBus();
  UserBus(const UserBus&) = delete;
  UserBus& operator=(const UserBus&) = delete;

  // The connection, opened on first use and again after it broke; null when there is no
  // user bus (LastError() says why).
  sd_bus* Get();
  const std::string& LastError() const { return m_error; }

  // Writes what is queued and dispatches what has arrived, without waiting; then runs the
  // hook (one service's, which retries there what a full queue did not take; null: none).
  void Pump();
  void SetPumpHook(std::function<void()> hook) { m_pumped = std::move(hook); }

  // What the event loop waits for: the connection's descriptor and events (fd -1 when
  // there is no connection).
  pollfd PollFor() const;

 private:
  sd_bus* m_bus = nullptr;
  std::string m_error;
  std::function<void()> m_pumped;
};

}  // namespace platform::linux_impl
