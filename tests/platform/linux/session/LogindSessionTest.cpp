// This user's place at the seat as sd-login reads it from logind's files, staged in a mount
// namespace of the test's own (a tmpfs on /run/systemd), and the wake-ups on its changes.

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/linux/session/LogindSession.h"

using namespace platform::linux_impl;
using platform::SessionState;

TEST(SessionState, LogindsViewReadsAsActiveInactiveOrUnknown) {
  struct Case {
    const char* userState;  // null: could not be read
    bool hasDisplay;
    int displayActive;
    SessionState expected;
  };
  const Case cases[] = {
      {"active", false, -1, SessionState::Active},
      {"online", false, -1, SessionState::Inactive},
      {"lingering", false, -1, SessionState::Inactive},
      {"closing", false, -1, SessionState::Inactive},
      {"offline", false, -1, SessionState::Unknown},  // logind does not list the user
      {nullptr, false, -1, SessionState::Unknown},
      {"", false, -1, SessionState::Unknown},
      // The graphical session decides: an active remote login does not put the user at the seat.
      {"active", true, 0, SessionState::Inactive},
      {"online", true, 1, SessionState::Active},
      {"active", true, -5, SessionState::Active},  // unreadable session: the user's state
  };
  for (const Case& c : cases) {
    const std::string state = c.userState ? c.userState : "";
    EXPECT_EQ(SessionStateOf(c.userState ? &state : nullptr, c.hasDisplay, c.displayActive), c.expected)
        << (c.userState ? c.userState : "(none)") << " display " << c.hasDisplay << "/" << c.displayActive;
  }
}

namespace {

constexpr uid_t kUser = 4321;

// Written as logind writes: a temporary file renamed into place.
void stage(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  std::ofstream(tmp) << text;
  ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0) << path;
}
void stageUser(const std::string& state, bool display) {
  stage("/run/systemd/users/" + std::to_string(kUser),
        "NAME=tester\nSTATE=" + state + "\nSESSIONS=c7\n" + (display ? "DISPLAY=c7\n" : ""));
}
void stageSession(bool active) {
  stage("/run/systemd/sessions/c7", std::string("UID=4321\nUSER=tester\nACTIVE=") + (active ? "1" : "0") +
                                        "\nSTATE=" + (active ? "active" : "online") + "\nSEAT=seat0\nTYPE=x11\n");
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
};

}  // namespace

TEST_F(StagedLogind, NoLoginManagerMeansUnknownAndNothingToWatch) {
  LogindSession session(kUser);
  EXPECT_EQ(session.State(), SessionState::Unknown);
  EXPECT_TRUE(session.Fds().empty());
  EXPECT_EQ(session.Describe().rfind("unknown", 0), 0u) << session.Describe();
}

TEST_F(StagedLogind, StatesAsStagedAndAWakeUpOnlyForAChange) {
  mkdir("/run/systemd/users", 0755);
  mkdir("/run/systemd/sessions", 0755);
  LogindSession session(kUser);
  EXPECT_EQ(session.State(), SessionState::Unknown);  // not listed yet
  ASSERT_EQ(session.Fds().size(), 2u);

  stageSession(true);
  stageUser("active", true);
  EXPECT_EQ(session.State(), SessionState::Active);
  EXPECT_NE(session.Describe().find("session c7 on seat0 is active"), std::string::npos) << session.Describe();
  stageSession(false);
  stageUser("active", true);  // e.g. an ssh login keeps the user active; the seat is another's
  EXPECT_EQ(session.State(), SessionState::Inactive);
  stageUser("online", false);
  EXPECT_EQ(session.State(), SessionState::Inactive);

  int changes = 0;
  session.ObserveChanges([&] { ++changes; });
  session.Dispatch();  // drains what the staging above queued
  changes = 0;
  // Back to the seat: one wake-up, one change.
  stageSession(true);
  stageUser("active", true);
  ASSERT_TRUE(woken(session.Fds()));
  session.Dispatch();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(session.State(), SessionState::Active);
  // The files rewritten with the same state: a wake-up, but no change to report.
  stageUser("active", true);
  ASSERT_TRUE(woken(session.Fds()));
  session.Dispatch();
  EXPECT_EQ(changes, 1);
  // Away again.
  stageSession(false);
  stageUser("online", true);
  ASSERT_TRUE(woken(session.Fds()));
  session.Dispatch();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(session.State(), SessionState::Inactive);
}
