#pragma once
// Scriptable stand-ins for the desktop-session services: the login manager's view of this
// user, the user manager's application scopes.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ApplicationScopes.h"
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

class FakeApplicationScopes : public ApplicationScopes {
 public:
  struct Move {
    int64_t pid;
    std::string applicationId;
  };
  bool Available(std::string& why) override {
    if (!available) why = "no user bus: fake";
    return available;
  }
  bool MoveIntoScope(int64_t pid, const std::string& applicationId, std::string& error) override {
    moves.push_back({pid, applicationId});
    if (!failure.empty()) error = failure;
    return failure.empty();
  }

  bool available = true;
  std::string failure;  // when set, every move fails with it
  std::vector<Move> moves;
};

}  // namespace platform::fake
