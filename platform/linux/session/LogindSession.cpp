#include "platform/linux/session/LogindSession.h"

#include <systemd/sd-login.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::linux_impl {
namespace {

struct FreeText {
  void operator()(char* text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

}  // namespace

SessionState SessionStateOf(const std::string* userState, bool hasDisplay, int displayActive) {
  if (hasDisplay && displayActive >= 0) return displayActive > 0 ? SessionState::Active : SessionState::Inactive;
  if (!userState || userState->empty() || *userState == "offline") return SessionState::Unknown;
  return *userState == "active" ? SessionState::Active : SessionState::Inactive;
}

LogindSession::LogindSession(uid_t uid) : m_uid(uid) {
  // The user's file changes with its state, a session's with its Active property. Without
  // logind there is no folder to watch and no monitor.
  for (const char* category : {"uid", "session"}) {
    sd_login_monitor* monitor = nullptr;
    if (sd_login_monitor_new(category, &monitor) >= 0) m_monitors.push_back(monitor);
  }
  m_last = State();
}

LogindSession::~LogindSession() {
  for (sd_login_monitor* monitor : m_monitors) sd_login_monitor_unref(monitor);
}

LogindSession::Reading LogindSession::Read(bool describe) {
  Reading reading;
  char* raw = nullptr;
  const int displayRc = sd_uid_get_display(m_uid, &raw);
  Text display(displayRc >= 0 ? raw : nullptr);
  int displayActive = -1;
  std::string seat;
  if (display) {
    displayActive = sd_session_is_active(display.get());
    raw = nullptr;
    if (describe && sd_session_get_seat(display.get(), &raw) >= 0 && raw) seat = raw;
    free(raw);
  }
  raw = nullptr;
  // The graphical session decides when it can be read; the user's state is asked otherwise.
  const bool decided = display && displayActive >= 0;
  Text userState(!decided && sd_uid_get_state(m_uid, &raw) >= 0 ? raw : nullptr);
  const std::string stateText = userState ? userState.get() : "";
  reading.state = SessionStateOf(userState ? &stateText : nullptr, display != nullptr, displayActive);
  if (decided) {
    reading.why = std::string("session ") + display.get() + (seat.empty() ? "" : " on " + seat) +
                  (displayActive ? " is active" : " is not the active one");
  } else if (reading.state == SessionState::Unknown) {
    reading.why = "the login manager does not know this user";
  } else {
    reading.why = "the user is " + stateText;
  }
  return reading;
}

SessionState LogindSession::State() { return Read(false).state; }

std::string LogindSession::Describe() {
  const Reading reading = Read(true);
  return std::string(DescribeSessionState(reading.state)) + " (" + reading.why + ")";
}

void LogindSession::ObserveChanges(std::function<void()> onChange) {
  m_onChange = std::move(onChange);
  m_last = State();
}

std::vector<int> LogindSession::Fds() const {
  std::vector<int> fds;
  for (sd_login_monitor* monitor : m_monitors) fds.push_back(sd_login_monitor_get_fd(monitor));
  return fds;
}

void LogindSession::Dispatch() {
  for (sd_login_monitor* monitor : m_monitors) sd_login_monitor_flush(monitor);
  const SessionState now = State();
  if (now == m_last) return;
  m_last = now;
  if (m_onChange) m_onChange();
}

}  // namespace platform::linux_impl
