#pragma once
// This user's place at a seat, from logind (sd-login reads the state logind keeps under
// /run/systemd). Changes are learnt from sd-login's monitors, whose descriptors wake the
// event loop: nothing is polled.
//
// The rule: the user is at seat S when S's active session is this user's (and not a remote
// one; a seat's sessions are local). Seats are logind's: a seat it does not list has nobody
// at it, so a dongle on it is not launched for anyone (a seat udev names whose display is
// gone). No seat (a network share): the user at any seat. A user logind does not list
// ("offline", or no logind at all) is a user it does not know: the state is unknown, and
// the monitor behaves as it would without logind.

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/DesktopSession.h"

struct sd_login_monitor;

namespace platform::linux_impl {

class LogindSession : public DesktopSession {
 public:
  explicit LogindSession(uid_t uid = getuid());
  ~LogindSession() override;
  LogindSession(const LogindSession&) = delete;
  LogindSession& operator=(const LogindSession&) = delete;

  SessionState State(const std::optional<std::string>& seat) override;
  std::string Describe(const std::optional<std::string>& seat) override;
  // `onChange` runs when the user's place reads differently than at the last change (or
  // at the first call of this): known or not, and the seats whose active session is this
  // user's.
  void ObserveChanges(std::function<void()> onChange) override;

  // The descriptors that become readable when logind's files change (none without logind).
  std::vector<int> Fds() const;
  // Drains the monitors and calls the handler when the user's place changed.
  void Dispatch();

 private:
  struct Reading {
    SessionState state = SessionState::Unknown;
    std::string why;
  };
  Reading Read(const std::optional<std::string>& seat);
  // What a change is told against (see ObserveChanges).
  std::string Place();

  uid_t m_uid;
  std::vector<sd_login_monitor*> m_monitors;
  std::string m_last;
  std::function<void()> m_onChange;
};

}  // namespace platform::linux_impl
