#pragma once
// A scriptable stand-in for the desktop-session service: the login manager's view of this
// user, seat by seat.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/DesktopSession.h"

namespace platform::fake {

class FakeDesktopSession : public DesktopSession {
 public:
  // The seat's own state when a test gave it one, else `state` (also for a volume of no
  // seat).
  SessionState State(const std::optional<std::string>& seat) override {
    if (seat) {
      auto it = seats.find(*seat);
      if (it != seats.end()) return it->second;
    }
    return state;
  }
  std::string Describe(const std::optional<std::string>& seat) override {
    return std::string(DescribeSessionState(State(seat))) + (seat ? " on " + *seat : std::string()) + " (fake)";
  }
  void ObserveChanges(std::function<void()> onChange) override { m_onChange = std::move(onChange); }

  // Changes the state (of every seat without one of its own) and, when it differs, tells
  // the observer, as the platform does.
  void SetState(SessionState next) {
    if (next == state) return;
    state = next;
    if (m_onChange) m_onChange();
  }
  // The same for one seat.
  void SetSeatState(const std::string& seat, SessionState next) {
    auto it = seats.find(seat);
    if (it != seats.end() && it->second == next) return;
    seats[seat] = next;
    if (m_onChange) m_onChange();
  }
  bool HasObserver() const { return static_cast<bool>(m_onChange); }

  // Unknown: no login manager, the way most tests run.
  SessionState state = SessionState::Unknown;
  // States of single seats.
  std::map<std::string, SessionState> seats;

 private:
  std::function<void()> m_onChange;
};

}  // namespace platform::fake
