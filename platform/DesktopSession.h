#pragma once
// Whether the user this monitor serves sits at the seat: with fast user switching several
// users are logged in at once, each with a monitor, and only the one whose session is the
// active one on the seat the dongle is attached to should have a dongle's application appear
// on the screen. A remote login is never at a seat.

#include <functional>
#include <optional>
#include <string>

namespace platform {

enum class SessionState {
  Unknown,   // the machine does not say (no login manager, or it does not know this user)
  Active,    // this user's session is the one in front of the seat
  Inactive,  // logged in, but another session has the seat, or none does (or no such seat)
};

// The seat of a device that nothing assigns to another: every machine has it.
inline constexpr char kDefaultSeat[] = "seat0";

// "unknown", "active", "inactive": for reports and log lines.
const char* DescribeSessionState(SessionState state);

class DesktopSession {
 public:
  virtual ~DesktopSession() = default;
  // This user's state at `seat` (the seat of the dongle's device), asked afresh: active when
  // the seat's active session is this user's. No seat (a volume attached to none, such as a
  // network share): active when this user's session is the active one on any seat.
  virtual SessionState State(const std::optional<std::string>& seat) = 0;
  // A line for an operator's report: the state at `seat` and what it rests on (the seat,
  // its active session).
  virtual std::string Describe(const std::optional<std::string>& seat) = 0;
  // Calls `onChange` on the main loop whenever the login manager's view of this user may
  // have changed (ask State() then). A later call replaces the handler.
  virtual void ObserveChanges(std::function<void()> onChange) = 0;
};

inline const char* DescribeSessionState(SessionState state) {
  switch (state) {
    case SessionState::Active: return "active";
    case SessionState::Inactive: return "inactive";
    case SessionState::Unknown: break;
  }
  return "unknown";
}

}  // namespace platform
