// The small services: log line layout, alerts, name comparison, the event loop.
#include <gtest/gtest.h>
#include <algorithm>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"
#include "log/PrintableText.h"
#include "platform/linux/daemon/EventLoop.h"
#include "platform/linux/daemon/SystemLog.h"
#include "platform/linux/daemon/TextCompare.h"
#include "platform/linux/session/UserInterface.h"

using namespace platform::linux_impl;

namespace {

TEST(SystemLog, OneLineWithDateMillisecondsProgramAndPid) {
  timespec when{1700000000, 123456789};
  const std::string line = formatLogLine(when, "dongle-monitor", 4242, "Device arrival\nforged line\x1b");
  int y, mo, d, h, mi, sec, ms, consumed = 0;
  ASSERT_EQ(sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d %n", &y, &mo, &d, &h, &mi, &sec, &ms, &consumed), 7) << line;
  EXPECT_EQ(line.substr(19, 5), ".123 ") << line;
  EXPECT_EQ(line.substr(static_cast<size_t>(consumed), 21), "dongle-monitor[4242] ") << line;
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_NE(line.find("Device arrival\\x0aforged line\\x1b"), std::string::npos);
  EXPECT_NE(formatLogLine(when, "p", 1, "\xc3\x9c" "BER").find("\xc3\x9c" "BER"), std::string::npos);
}

// The log line carries the message as the one escaping rule shows outside text (the rule's
// own cases are in the log's tests).
TEST(SystemLog, MessageIsEscapedByTheSharedRule) {
  const timespec when{1700000000, 0};
  for (const std::string message : {"a\tb\x7f", "x\xc2\x9b" "31m", "a\x9b" "b", "TAV\xe2\x80\xaeOLE",
                                    "\xc3\x9c" "BER \xc2\xa0"}) {
    const std::string line = formatLogLine(when, "p", 1, message);
    const size_t start = line.find("p[1] ") + 5;
    EXPECT_EQ(line.substr(start), talk_base::PrintableText(message) + "\n") << message;
  }
}

TEST(TextCompare, UnicodeCaseInsensitive) {
  LinuxTextCompare text;
  struct Case {
    const char *a, *b;
    bool equal;
  };
  const Case cases[] = {
      {"DONGLE", "dongle", true},       {"DONGLE", "Dongle", true},
      {"DONGLE", "DONGLE2", false},     {"\xc3\x9c" "BER", "\xc3\xbc" "ber", true},
      {"\xc3\x9c" "BER", "U\xcc\x88" "ber", true},  // decomposed Ü
      {"STRASSE", "stra\xc3\x9f" "e", true},       {"\xce\xa3\xce\x99", "\xcf\x83\xce\xb9", true},
      {"", "", true},                   {"a", "", false},
      {"bad\xff", "bad\xff", true},     {"bad\xff", "BAD\xff", false},
      {"bad\xfe", "bad\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text.caseInsensitiveEqual(c.a, c.b), c.equal) << ::testing::PrintToString(std::string(c.a)) << " / " << c.b;
}

TEST(UserInterface, AlertGoesToLogWithoutGraphicalSession) {
  ScopedEnv x("DISPLAY", nullptr);
  ScopedEnv w("WAYLAND_DISPLAY", nullptr);
  RecordingLog log;
  LinuxUserInterface ui(log);
  ui.runModalAlert("No WIFI interface here, please check your device!", "Ok");
  ui.presentError("Open config", 200, "XML format error");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0], "ALERT: No WIFI interface here, please check your device!");
  EXPECT_EQ(log.severities[0], platform::LogSeverity::kWarning);
  EXPECT_EQ(log.lines[1].rfind("ALERT: XML format error", 0), 0u);
}

TEST(UserInterface, AlertRunsZenityWithArgumentsNotAShell) {
  TempDir d;
  // A stand-in zenity (none on this machine) that records its arguments one per line.
  writeText(d / "bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"${0%/*}/args\"\n");
  chmod((d / "bin/zenity").c_str(), 0755);
  ScopedEnv path("PATH", (d / "bin").c_str());
  ScopedEnv x("DISPLAY", ":0");
  RecordingLog log;
  LinuxUserInterface ui(log);
  ui.runModalAlert("Launch failed; $(touch " + d.path() + "/pwned) `id`", "Ok");
  EXPECT_TRUE(log.lines.empty());
  const std::string args = readText(d / "bin/args");
  EXPECT_NE(args.find("--warning\n"), std::string::npos);
  EXPECT_NE(args.find("--text=Launch failed; $(touch " + d.path() + "/pwned) `id`\n"), std::string::npos) << args;
  EXPECT_NE(args.find("--ok-label=Ok\n"), std::string::npos);
  EXPECT_NE(access((d / "pwned").c_str(), F_OK), 0);

  // A zenity that cannot show anything: the message still reaches the log.
  writeText(d / "bin/zenity", "#!/bin/sh\nexit 5\n");
  ui.runModalAlert("shown in the log", "Ok");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "ALERT: shown in the log");
}

TEST(UserInterface, ADialogProgramThatCannotRunFallsBackToTheLog) {
  struct Case {
    const char* name;
    const char* zenity;  // what the file on PATH holds (executable)
  };
  const Case cases[] = {
      {"its interpreter is missing", "#!/nonexistent/sh\n"},
      {"it is no program at all", "not a program\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    writeText(d / "bin/zenity", c.zenity);
    chmod((d / "bin/zenity").c_str(), 0755);
    ScopedEnv path("PATH", (d / "bin").c_str());
    ScopedEnv x("DISPLAY", ":0");
    RecordingLog log;
    LinuxUserInterface ui(log);
    ui.runModalAlert("No WIFI interface here, please check your device!", "Ok");
    EXPECT_EQ(log.lines, std::vector<std::string>{"ALERT: No WIFI interface here, please check your device!"});
  }
}

// Blocks signals for the test only and restores the mask after.
class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { sigprocmask(SIG_SETMASK, nullptr, &m_saved); }
  void TearDown() override { sigprocmask(SIG_SETMASK, &m_saved, nullptr); }
  sigset_t m_saved{};
};

TEST_F(EventLoopTest, WatchesFdsReapsChildrenAndStopsOnSigterm) {
  EventLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) _exit(0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  int calls = 0;
  loop.watch(fds[0], [&] {
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    ++calls;
    // The child has ended and been signalled by now; ask the loop to stop.
    if (c == 'x') kill(getpid(), SIGTERM);
  });
  ASSERT_EQ(write(fds[1], "ax", 2), 2);
  bool terminated = false;
  std::string error;
  EXPECT_EQ(loop.run([&] { terminated = true; }, error), 0);
  EXPECT_TRUE(terminated);
  EXPECT_GE(calls, 1);
  // The child was reaped by the loop: nothing left to wait for.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(EventLoopTest, SigintAlsoStops) {
  EventLoop loop;
  kill(getpid(), SIGINT);
  int terminated = 0;
  std::string error;
  EXPECT_EQ(loop.run([&] { ++terminated; }, error), 0);
  EXPECT_EQ(terminated, 1);
}

// A wait that fails is an answer, not an exception: the loop ends in order with status 1 and
// the reason (here poll() refuses more descriptors than the process may have open).
TEST_F(EventLoopTest, AFailedWaitEndsTheLoopWithItsReason) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    EventLoop loop;
    rlimit few{8, 8};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(10);
    for (int i = 0; i < 16; ++i) loop.watch([] { return pollfd{-1, 0, 0}; }, [] {});
    int terminated = 0;
    std::string error;
    const int status = loop.run([&] { ++terminated; }, error);
    _exit(status == 1 && terminated == 1 && error.rfind("poll: ", 0) == 0 ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
