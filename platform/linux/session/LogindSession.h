#pragma once
// This user's place at the seat, from logind (sd-login reads the state logind keeps under
// /run/systemd). Changes are learnt from sd-login's monitors, whose descriptors wake the
// event loop: nothing is polled.

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/DesktopSession.h"

struct sd_login_monitor;

namespace platform::linux_impl {

// How logind's view of a user reads as a session state: the user's graphical ("display")
// session decides when there is one (`displayActive`: its Active property, or a negative
// errno when it could not be read); else the user's state ("active", "online", ...; none
// when it could not be read). A user that logind does not list ("offline") is a user it
// does not know: the state is unknown, and the monitor behaves as it would without logind.
SessionState SessionStateOf(const std::string* userState, bool hasDisplay, int displayActive);

class LogindSession : public DesktopSession {
 public:
  explicit LogindSession(uid_t uid = getuid());
  ~LogindSession() override;
  LogindSession(const LogindSession&) = delete;
  LogindSession& operator=(const LogindSession&) = delete;

  SessionState State() override;
  std::string Describe() override;
  // `onChange` runs when State() reads differently than at the last change (or at the
  // first call of this).
  void ObserveChanges(std::function<void()> onChange) override;

  // The descriptors that become readable when logind's files change (none without logind).
  std::vector<int> Fds() const;
  // Drains the monitors and calls the handler when the state changed.
  void Dispatch();

 private:
  struct Reading {
    SessionState state = SessionState::Unknown;
    std::string why;
  };
  // `describe`: also what the report says (the seat).
  Reading Read(bool describe);

  uid_t m_uid;
  std::vector<sd_login_monitor*> m_monitors;
  SessionState m_last = SessionState::Unknown;
  std::function<void()> m_onChange;
};

}  // namespace platform::linux_impl
