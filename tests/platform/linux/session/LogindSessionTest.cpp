// This user's place at a seat as sd-login reads it from logind's files, staged in a mount
// namespace of the test's own (a tmpfs on /run/systemd), and the wake-ups on its changes.

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/linux/session/LogindSession.h"

using namespace platform::linux_impl;
using platform::SessionState;

namespace platform {
void PrintTo(SessionState state, std::ostream* os) { *os << DescribeSessionState(state); }
}  // namespace platform

namespace {

constexpr uid_t kUser = 4321;
constexpr uid_t kOther = 1234;

// Written as logind writes: a temporary file renamed into place.
void stage(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  std::ofstream(tmp) << text;
  ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0) << path;
}
// The user's file: its state, its sessions and its graphical ("display") session.
void stageUser(uid_t uid, const std::string& state, const std::string& sessions, const std::string& display) {
  stage("/run/systemd/users/" + std::to_string(uid), "NAME=u" + std::to_string(uid) + "\nSTATE=" + state +
                                                         "\nSESSIONS=" + sessions +
                                                         (display.empty() ? "" : "\nDISPLAY=" + display) + "\n");
}
// A graphical session; `seat` empty for a remote one (an xrdp or VNC login: logind calls it
// active whoever sits at the machine).
void stageSession(const std::string& id, uid_t uid, const std::string& seat, bool active) {
  const bool remote = seat.empty();
  stage("/run/systemd/sessions/" + id,
        "UID=" + std::to_string(uid) + "\nUSER=u" + std::to_string(uid) + "\nACTIVE=" + (active ? "1" : "0") +
            "\nIS_DISPLAY=1\nSTATE=" + (active ? "active" : "online") + "\nREMOTE=" + (remote ? "1" : "0") +
            (remote ? "\nREMOTE_HOST=203.0.113.7" : "\nSEAT=" + seat) + "\nTYPE=x11\nCLASS=user\n");
}
// A seat with its active session (none: `session` empty).
void stageSeat(const std::string& seat, const std::string& session, uid_t uid) {
  stage("/run/systemd/seats/" + seat,
        std::string(seat == "seat0" ? "IS_SEAT0=1\n" : "") + "CAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\n" +
            (session.empty() ? "" : "ACTIVE=" + session + "\nACTIVE_UID=" + std::to_string(uid) + "\n"));
}

// Waits (up to 10 s) until one of the descriptors is readable.
bool woken(const std::vector<int>& fds) {
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  return poll(p.data(), p.size(), 10000) > 0;
}

class StagedLogind : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "staging logind's files needs root (a mount namespace)";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    mkdir("/run/systemd", 0755);
    ASSERT_EQ(mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=755"), 0);
  }
  // logind's three folders, empty.
  static void Fresh() {
    for (const char* dir : {"/run/systemd/users", "/run/systemd/sessions", "/run/systemd/seats"}) {
      std::filesystem::remove_all(dir);
      mkdir(dir, 0755);
    }
  }
};

}  // namespace

TEST_F(StagedLogind, NoLoginManagerMeansUnknownAndNothingToWatch) {
  LogindSession session(kUser);
  EXPECT_EQ(session.State(std::string("seat0")), SessionState::Unknown);
  EXPECT_EQ(session.State(std::nullopt), SessionState::Unknown);
  EXPECT_TRUE(session.Fds().empty());
  EXPECT_EQ(session.Describe(std::string("seat0")).rfind("unknown on seat0", 0), 0u) << session.Describe("seat0");
}

// The user counts as at the dongle's seat only when that seat's active session is the
// user's: a remote login that logind calls active, the user's session on another seat, or
// another user in front of the seat do not.
TEST_F(StagedLogind, TheUserIsAtTheSeatWhoseActiveSessionIsTheirs) {
  struct Case {
    const char* name;
    std::function<void()> stage;
    std::optional<std::string> seat;  // the dongle's; none: a volume attached to no seat
    SessionState expected;
    const char* says;  // in Describe()
  };
  const auto localActive = [] {
    stageSession("c7", kUser, "seat0", true);
    stageUser(kUser, "active", "c7", "c7");
    stageSeat("seat0", "c7", kUser);
  };
  // The user's own session on seat0 is in the background, another user has the seat, and
  // the user's graphical session is a remote one, active as remote sessions always are.
  const auto remoteOnly = [] {
    stageSession("c7", kUser, "seat0", false);
    stageSession("c9", kUser, "", true);
    stageUser(kUser, "active", "c7 c9", "c9");
    stageSession("c8", kOther, "seat0", true);
    stageUser(kOther, "active", "c8", "c8");
    stageSeat("seat0", "c8", kOther);
  };
  // The user at seat1, another user at seat0; and the other way round.
  const auto twoSeats = [](bool userOnSeat1) {
    const std::string mine = userOnSeat1 ? "seat1" : "seat0", theirs = userOnSeat1 ? "seat0" : "seat1";
    stageSession("c7", kUser, mine, true);
    stageUser(kUser, "active", "c7", "c7");
    stageSession("c8", kOther, theirs, true);
    stageUser(kOther, "active", "c8", "c8");
    stageSeat(mine, "c7", kUser);
    stageSeat(theirs, "c8", kOther);
  };
  const std::string seat0 = "seat0", seat1 = "seat1";
  const Case cases[] = {
      {"local active", localActive, seat0, SessionState::Active, "active on seat0 (its active session c7 is this user's)"},
      {"local active, a volume of no seat", localActive, std::nullopt, SessionState::Active, "this user is at seat0"},
      {"local active, a seat logind does not have", localActive, std::string("seat7"), SessionState::Inactive,
       "inactive on seat7 (the login manager has no such seat)"},
      {"local inactive, remote session active", remoteOnly, seat0, SessionState::Inactive,
       "its active session c8 is another user's"},
      {"local inactive, remote session active, a volume of no seat", remoteOnly, std::nullopt, SessionState::Inactive,
       "this user is at none"},
      {"user on seat1, dongle on seat1", [&] { twoSeats(true); }, seat1, SessionState::Active, "active on seat1"},
      {"user on seat1, dongle on seat0", [&] { twoSeats(true); }, seat0, SessionState::Inactive, "inactive on seat0"},
      {"user on seat0, dongle on seat0", [&] { twoSeats(false); }, seat0, SessionState::Active, "active on seat0"},
      {"user on seat0, dongle on seat1", [&] { twoSeats(false); }, seat1, SessionState::Inactive, "another user's"},
      {"the seat's active session is the user's remote one",
       [] {
         stageSession("c9", kUser, "", true);
         stageUser(kUser, "active", "c9", "c9");
         stageSeat("seat0", "c9", kUser);
       },
       seat0, SessionState::Inactive, "c9 is a remote one"},
      {"nobody at the seat (the greeter's gone, the user's session online)",
       [] {
         stageSession("c7", kUser, "seat0", false);
         stageUser(kUser, "online", "c7", "c7");
         stageSeat("seat0", "", 0);
       },
       seat0, SessionState::Inactive, "no session is active on it"},
      {"a user logind lists as offline: as without logind",
       [] {
         stageUser(kUser, "offline", "", "");
         stageSeat("seat0", "c7", kUser);
       },
       seat0, SessionState::Unknown, "does not know this user"},
      {"a user logind does not list: as without logind", [] { stageSeat("seat0", "c8", kOther); }, seat0,
       SessionState::Unknown, "does not know this user"},
  };
  for (const Case& c : cases) {
    Fresh();
    c.stage();
    LogindSession session(kUser);
    EXPECT_EQ(session.State(c.seat), c.expected) << c.name;
    EXPECT_NE(session.Describe(c.seat).find(c.says), std::string::npos) << c.name << ": " << session.Describe(c.seat);
  }
}

TEST_F(StagedLogind, AWakeUpForEachChangeOfSeatAndOnlyAChangeIsTold) {
  Fresh();
  LogindSession session(kUser);
  EXPECT_EQ(session.State(std::string("seat0")), SessionState::Unknown);  // not listed yet
  ASSERT_EQ(session.Fds().size(), 3u);

  stageSession("c7", kUser, "seat0", false);
  stageUser(kUser, "online", "c7", "c7");
  stageSeat("seat0", "", 0);
  EXPECT_EQ(session.State(std::string("seat0")), SessionState::Inactive);

  int changes = 0;
  session.ObserveChanges([&] { ++changes; });
  session.Dispatch();  // drains what the staging above queued
  changes = 0;
  // To the seat: one wake-up, one change.
  stageSession("c7", kUser, "seat0", true);
  stageSeat("seat0", "c7", kUser);
  ASSERT_TRUE(woken(session.Fds()));
  session.Dispatch();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(session.State(std::string("seat0")), SessionState::Active);
  // The files rewritten with the same content, and a second seat with another user on it:
  // wake-ups, but nothing changed for this user.
  stageSeat("seat0", "c7", kUser);
  stageSession("c8", kOther, "seat1", true);
  stageSeat("seat1", "c8", kOther);
  ASSERT_TRUE(woken(session.Fds()));
  session.Dispatch();
  EXPECT_EQ(changes, 1);
  // A switch to another user on seat0 shows in the seat's file alone.
  stageSeat("seat0", "c8", kOther);
  ASSERT_TRUE(woken(session.Fds()));
  session.Dispatch();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(session.State(std::string("seat0")), SessionState::Inactive);
}
