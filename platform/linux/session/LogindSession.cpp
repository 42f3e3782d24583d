#include "platform/linux/session/LogindSession.h"

#include <systemd/sd-login.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::linux_impl {
namespace {

struct FreeText {
  void operator()(char* text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// Whether logind lists the user at all.
bool Listed(uid_t uid) {
  char* raw = nullptr;
  Text state(sd_uid_get_state(uid, &raw) >= 0 ? raw : nullptr);
  return state && *state && strcmp(state.get(), "offline") != 0;
}

// The seats logind lists. A name is asked about only when it is one of them: a seat name
// from elsewhere never becomes a path of its own.
std::vector<std::string> Seats() {
  char** raw = nullptr;
  std::vector<std::string> seats;
  if (sd_get_seats(&raw) >= 0 && raw) {
    for (char** at = raw; *at; ++at) {
      seats.emplace_back(*at);
      free(*at);
    }
  }
  free(raw);
  return seats;
}

// Who is in front of one seat.
struct SeatView {
  std::string session;  // its active session; empty: none, or not readable
  uid_t uid = 0;
  bool remote = false;
};

SeatView ViewOf(const std::string& seat) {
  SeatView view;
  char* raw = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active(seat.c_str(), &raw, &uid) < 0) return view;
  Text session(raw);
  if (!session || !*session) return view;
  view.session = session.get();
  view.uid = uid;
  view.remote = sd_session_is_remote(session.get()) > 0;
  return view;
}

}  // namespace

LogindSession::LogindSession(uid_t uid) : m_uid(uid) {
  // The user's file changes with its state, a seat's with its active session, a session's
  // with its properties. Without logind there is no folder to watch and no monitor.
  for (const char* category : {"uid", "seat", "session"}) {
    sd_login_monitor* monitor = nullptr;
    if (sd_login_monitor_new(category, &monitor) >= 0) m_monitors.push_back(monitor);
  }
  m_last = Place();
}

LogindSession::~LogindSession() {
  for (sd_login_monitor* monitor : m_monitors) sd_login_monitor_unref(monitor);
}

LogindSession::Reading LogindSession::Read(const std::optional<std::string>& seat) {
  if (!Listed(m_uid)) return {SessionState::Unknown, "the login manager does not know this user"};
  const std::vector<std::string> seats = Seats();
  const auto mine = [this](const SeatView& view) { return !view.session.empty() && view.uid == m_uid && !view.remote; };
  if (!seat) {
    // A volume of no device: whoever of the users logged in sits at the machine.
    for (const std::string& s : seats) {
      if (mine(ViewOf(s))) return {SessionState::Active, "the volume is attached to no seat; this user is at " + s};
    }
    return {SessionState::Inactive, "the volume is attached to no seat, and this user is at none"};
  }
  if (std::find(seats.begin(), seats.end(), *seat) == seats.end()) {
    return {SessionState::Inactive, "the login manager has no such seat"};
  }
  const SeatView view = ViewOf(*seat);
  if (view.session.empty()) return {SessionState::Inactive, "no session is active on it"};
  if (mine(view)) return {SessionState::Active, "its active session " + view.session + " is this user's"};
  return {SessionState::Inactive, "its active session " + view.session +
                                      (view.uid == m_uid ? " is a remote one" : " is another user's")};
}

SessionState LogindSession::State(const std::optional<std::string>& seat) { return Read(seat).state; }

std::string LogindSession::Describe(const std::optional<std::string>& seat) {
  const Reading reading = Read(seat);
  return std::string(DescribeSessionState(reading.state)) + (seat ? " on " + *seat : std::string()) + " (" +
         reading.why + ")";
}

std::string LogindSession::Place() {
  if (!Listed(m_uid)) return "unknown";
  std::string place = "at";
  for (const std::string& seat : Seats()) {
    if (State(seat) == SessionState::Active) place += " " + seat;
  }
  return place;
}

void LogindSession::ObserveChanges(std::function<void()> onChange) {
  m_onChange = std::move(onChange);
  m_last = Place();
}

std::vector<int> LogindSession::Fds() const {
  std::vector<int> fds;
  for (sd_login_monitor* monitor : m_monitors) fds.push_back(sd_login_monitor_get_fd(monitor));
  return fds;
}

void LogindSession::Dispatch() {
  for (sd_login_monitor* monitor : m_monitors) sd_login_monitor_flush(monitor);
  std::string now = Place();
  if (now == m_last) return;
  m_last = std::move(now);
  if (m_onChange) m_onChange();
}

}  // namespace platform::linux_impl
