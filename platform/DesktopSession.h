#pragma once
// Whether the user this monitor serves sits at the seat: with fast user switching several
// users are logged in at once, each with a monitor, and only the one whose session is the
// active one on its seat should have a dongle's application appear on the screen.

#include <functional>
#include <string>

namespace platform {

enum class SessionState {
  Unknown,   // the machine does not say (no login manager, or it does not know this user)
  Active,    // this user's session is the one in front of the seat
  Inactive,  // logged in, but another session has the seat (or the screen is not this user's)
};

// "unknown", "active", "inactive": for reports and log lines.
const char* DescribeSessionState(SessionState state);

class DesktopSession {
 public:
  virtual ~DesktopSession() = default;
  // This user's state, asked afresh.
  virtual SessionState State() = 0;
  // A line for an operator's report: the state and what it rests on (the session, the
  // seat).
  virtual std::string Describe() = 0;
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
