#pragma once
// A scriptable stand-in for the desktop-session service: the login manager's view of this
// user.

#include <functional>
#include <string>

#include "platform/DesktopSession.h"

namespace platform::fake {

class FakeDesktopSession : public DesktopSession {
 public:
  SessionState State() override { return state; }
  std::string Describe() override { return std::string(DescribeSessionState(state)) + " (fake)"; }
  void ObserveChanges(std::function<void()> onChange) override { m_onChange = std::move(onChange); }

  // Changes the state and, when it differs, tells the observer, as the platform does.
  void SetState(SessionState next) {
    if (next == state) return;
    state = next;
    if (m_onChange) m_onChange();
  }
  bool HasObserver() const { return static_cast<bool>(m_onChange); }

  // Unknown: no login manager, the way most tests run.
  SessionState state = SessionState::Unknown;

 private:
  std::function<void()> m_onChange;
};

}  // namespace platform::fake
