// The launcher prepared ahead of a launch: the program runs in the very process prepared for
// it, with nothing of the monitor but standard output and error, and the launch takes the held
// start instead whenever the prepared one cannot serve it, saying why.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/apps/Launcher.h"
#include "platform/linux/apps/ScopedLaunch.h"
#include "platform/linux/base/PreparedChild.h"
#include "tests/platform/linux/apps/FakeApplicationScopes.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"

using namespace platform::linux_impl;
using Result = platform::linux_impl::ApplicationScopes::Result;

extern char** environ;

namespace {

// A bundle whose program is a copy of `binary` (a real program, so that what it holds can be
// read from outside while it runs).
std::string makeBundle(const TempDir& d, const std::string& name, const std::string& identifier,
                       const std::string& binary = "/bin/sleep") {
  const std::string bundle = d / (name + ".app");
  writeText(bundle + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>run</string>"
            "<key>CFBundleIdentifier</key><string>" + identifier + "</string></dict></plist>");
  std::ifstream in(binary, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  writeText(bundle + "/Contents/MacOS/run", bytes.str());
  chmod((bundle + "/Contents/MacOS/run").c_str(), 0755);
  return bundle;
}

std::set<std::string> descriptorsOf(pid_t pid) {
  std::set<std::string> fds;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') fds.insert(e->d_name);
    }
    closedir(d);
  }
  return fds;
}

std::string linkOf(pid_t pid, int fd) {
  char target[4096] = {};
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string procFile(pid_t pid, const std::string& name) { return readText("/proc/" + std::to_string(pid) + "/" + name); }

std::string statusField(pid_t pid, const std::string& field) {
  std::istringstream status(procFile(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
  }
  return {};
}

// Waits until `done` holds: the child sets itself up after the fork, on its own time. The
// minute is only a guard, so that a test whose child never gets there fails rather than hangs.
template <typename Condition>
bool eventually(Condition done) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// The program's exe once it runs (the prepared child runs the test's own program until then).
bool runs(pid_t pid, const std::string& program) {
  char exe[4096] = {};
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
  return n > 0 && std::string(exe, static_cast<size_t>(n)) == program;
}

void endAndReap(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void reapAll() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace

// The two ways of waiting: the helper program (as an installed monitor runs), and a fork of
// the monitor (when the helper cannot be found).
const std::vector<std::optional<std::string>>& ways() {
  static const std::vector<std::optional<std::string>> both{std::string(DM_LAUNCH_HELPER_BUILT), std::nullopt};
  return both;
}

TEST(PreparedLaunch, TheProgramRunsInThePreparedProcessWithOnlyItsStandardDescriptorsAndTheLaunchsEnvironment) {
  for (const auto& helper : ways()) {
    SCOPED_TRACE(helper ? "the helper" : "a fork");
    TempDir d;
    RecordingLog log;
    const std::string app = makeBundle(d, "Sleeper", "com.example.sleeper");
    const std::string program = app + "/Contents/MacOS/run";
    // A descriptor of the monitor's without close-on-exec: the prepared child must not keep it.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);

    ScopedLauncher launcher(nullptr, log);
    launcher.SetLaunchHelper(helper);
    launcher.Prepare(app);
    const pid_t prepared = launcher.PreparedPid();
    ASSERT_GT(prepared, 0);
    if (helper) {
      EXPECT_TRUE(eventually([&] { return runs(prepared, *helper); })) << "not the helper";
    }
    // While it waits: its own session, standard input from /dev/null, no signal blocked or
    // ignored, and nothing of the monitor's but standard output, standard error and its channel.
    ASSERT_TRUE(eventually([&] { return descriptorsOf(prepared) == std::set<std::string>{"0", "1", "2", "3"}; }))
        << descriptorsOf(prepared).size() << " descriptors";
    EXPECT_EQ(linkOf(prepared, 0), "/dev/null");
    EXPECT_EQ(linkOf(prepared, 3).rfind("socket:", 0), 0u) << linkOf(prepared, 3);
    EXPECT_TRUE(eventually([&] { return getsid(prepared) == prepared; }));
    EXPECT_TRUE(eventually([&] { return statusField(prepared, "SigBlk") == "0000000000000000"; }))
        << statusField(prepared, "SigBlk");
    EXPECT_TRUE(eventually([&] { return statusField(prepared, "SigIgn") == "0000000000000000"; }))
        << statusField(prepared, "SigIgn");

    // The environment is the one at the launch, not the one at the fork.
    setenv("DM_PREPARED_TEST", "at the launch", 1);
    const ExecOutcome outcome = launcher.Launch(program, {program, "600"}, app);
    ASSERT_EQ(outcome.state, ExecOutcome::State::kRunning) << strerror(outcome.error);
    EXPECT_EQ(outcome.pid, prepared) << "not started by the prepared process";
    ASSERT_TRUE(eventually([&] { return runs(prepared, program); }));
    // Waited for: right after the exec the dynamic loader holds a descriptor of its own for a
    // moment (the libraries it opens); a leaked one never goes.
    EXPECT_TRUE(eventually([&] { return descriptorsOf(prepared) == std::set<std::string>{"0", "1", "2"}; }))
        << descriptorsOf(prepared).size() << " descriptors";
    EXPECT_EQ(statusField(prepared, "SigIgn"), "0000000000000000");
    EXPECT_EQ(statusField(prepared, "SigBlk"), "0000000000000000");
    EXPECT_EQ(linkOf(prepared, 0), "/dev/null");
    const std::string preparedEnvironment = procFile(prepared, "environ");
    EXPECT_NE(preparedEnvironment.find(std::string("DM_PREPARED_TEST=at the launch\0", 31)), std::string::npos);
    EXPECT_TRUE(log.lines.empty());

    // The same launch the held way: the same environment, the same arguments.
    ScopedLauncher held(nullptr, log);
    const ExecOutcome plain = held.Launch(program, {program, "600"}, app);
    ASSERT_EQ(plain.state, ExecOutcome::State::kRunning);
    ASSERT_TRUE(eventually([&] { return runs(plain.pid, program); }));
    EXPECT_EQ(procFile(plain.pid, "environ"), preparedEnvironment);
    EXPECT_EQ(procFile(plain.pid, "cmdline"), procFile(prepared, "cmdline"));
    unsetenv("DM_PREPARED_TEST");
    close(leaked);
    endAndReap(prepared);
    endAndReap(plain.pid);
  }
}

TEST(PreparedLaunch, ServesALaunchOnlyWhenItCanAndElseTheLogSaysWhy) {
  enum class Before { kAnswer, kNoAnswer, kRestart, kFail, kKill, kNoManagerNow, kAnswerNoManager };
  struct Case {
    const char* name;
    Before before;
    bool otherBundle;
    const char* reason;  // of the one line of a launch without it; empty: it serves
  };
  const Case cases[] = {
      {"its scope is ready", Before::kAnswer, false, ""},
      {"the manager has not moved it yet", Before::kNoAnswer, false, "its scope is not ready yet"},
      {"the manager restarted since", Before::kRestart, false, "the user manager has restarted since it was prepared"},
      {"the manager failed its scope", Before::kFail, false, "it has no scope: the scope's start job ended with \"failed\""},
      {"it was killed", Before::kKill, false, "it has ended"},
      {"another application", Before::kAnswer, true, "its scope is named for com.example.first, not com.example.second"},
      // No scope to be had now: any prepared process serves, as the held start would run it.
      {"the user bus has gone since", Before::kNoManagerNow, false, ""},
      {"a bus without a manager", Before::kAnswerNoManager, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    RecordingLog log;
    FakeApplicationScopes scopes;
    scopes.answerLater = true;
    const std::string first = makeBundle(d, "First", "com.example.first", "/bin/true");
    const std::string app = c.otherBundle ? makeBundle(d, "Second", "com.example.second", "/bin/true") : first;
    const std::string program = app + "/Contents/MacOS/run";
    ScopedLauncher launcher(&scopes, log);
    launcher.Prepare(first);
    const pid_t prepared = launcher.PreparedPid();
    ASSERT_GT(prepared, 0);
    ASSERT_EQ(scopes.moves.size(), 1u);
    EXPECT_EQ(scopes.moves[0].pid, prepared);
    EXPECT_EQ(scopes.moves[0].applicationId, "com.example.first");
    switch (c.before) {
      case Before::kAnswer:
        scopes.Answer();
        break;
      case Before::kNoAnswer:
        break;
      case Before::kRestart:
        scopes.Answer();
        ++scopes.generation;
        break;
      case Before::kFail:
        scopes.Answer(Result::kFailed, "the scope's start job ended with \"failed\"");
        break;
      case Before::kKill:
        scopes.Answer();
        endAndReap(prepared);
        break;
      case Before::kNoManagerNow:
        scopes.available = false;
        break;
      case Before::kAnswerNoManager:
        scopes.Answer(Result::kNoManager, "StartTransientUnit failed: no manager");
        break;
    }
    scopes.answerLater = false;  // the held start's move is answered at once
    const ExecOutcome outcome = launcher.Launch(program, {program, "LaunchByMonitor"}, app);
    EXPECT_EQ(outcome.state, ExecOutcome::State::kRunning);
    const bool served = *c.reason == '\0';
    EXPECT_EQ(outcome.pid == prepared, served);
    std::vector<std::string> expected;
    if (c.before == Before::kNoManagerNow) {
      expected.push_back("Applications start without a scope of their own (a restart of the monitor ends them): "
                         "no user bus: fake");
    } else if (c.before == Before::kAnswerNoManager) {
      expected.push_back("Applications start without a scope of their own (a restart of the monitor ends them): "
                         "StartTransientUnit failed: no manager");
    }
    if (!served) expected.push_back(program + " starts without the prepared launcher: " + c.reason);
    EXPECT_EQ(log.lines, expected);
    // The held start moved its own process, before its program ran; a served launch asked
    // the manager nothing more.
    const size_t heldMoves = served || c.before == Before::kNoManagerNow ? 0 : 1;
    ASSERT_EQ(scopes.moves.size(), 1u + heldMoves);
    if (heldMoves) {
      EXPECT_EQ(scopes.moves[1].pid, outcome.pid);
    }
    if (!served && c.before != Before::kKill) {
      // It was let go: it ends on its own.
      int status = 0;
      EXPECT_EQ(waitpid(prepared, &status, 0), prepared);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // Once the loop is about to wait, the next one is prepared, for the bundle launched last.
    EXPECT_EQ(launcher.PreparedPid(), -1);
    scopes.available = true;
    launcher.Tend();
    const pid_t next = launcher.PreparedPid();
    EXPECT_GT(next, 0);
    EXPECT_NE(next, prepared);
    EXPECT_EQ(scopes.moves.back().pid, next);
    EXPECT_EQ(scopes.moves.back().applicationId, c.otherBundle ? "com.example.second" : "com.example.first");
    endAndReap(outcome.pid);
    endAndReap(next);
    reapAll();
  }
}

TEST(PreparedLaunch, OneThatEndsWhileTheMonitorWaitsIsToldAndNotMadeAgainAtOnceWhenItLivedBriefly) {
  TempDir d;
  RecordingLog log;
  const std::string app = makeBundle(d, "Sleeper", "com.example.sleeper", "/bin/true");
  const std::string program = app + "/Contents/MacOS/run";
  ScopedLauncher launcher(nullptr, log);
  launcher.Prepare(app);
  const pid_t prepared = launcher.PreparedPid();
  ASSERT_GT(prepared, 0);
  endAndReap(prepared);
  // What the loop sees: its end of the channel becomes readable.
  pollfd ended = launcher.PreparedPollFor();
  ASSERT_GE(ended.fd, 0);
  ASSERT_EQ(poll(&ended, 1, 60000), 1);
  launcher.HearPrepared();
  EXPECT_EQ(log.lines, std::vector<std::string>{"The launcher prepared for the next launch (pid " +
                                                std::to_string(prepared) +
                                                ") has ended; the next launch prepares another"});
  // Something ends them at once (a limit, a watchdog): the monitor does not fork in a loop.
  launcher.Tend();
  EXPECT_EQ(launcher.PreparedPid(), -1);
  EXPECT_EQ(launcher.PreparedPollFor().fd, -1);
  // The next launch takes the held start, and prepares one again after it.
  const ExecOutcome outcome = launcher.Launch(program, {program}, app);
  EXPECT_EQ(outcome.state, ExecOutcome::State::kRunning);
  EXPECT_EQ(log.lines.size(), 1u);
  launcher.Tend();
  EXPECT_GT(launcher.PreparedPid(), 0);
  endAndReap(launcher.PreparedPid());
  endAndReap(outcome.pid);
}

TEST(PreparedLaunch, EndsWithItsLauncherAndLeavesNoZombieOfAFailedExec) {
  for (const auto& helper : ways()) {
    SCOPED_TRACE(helper ? "the helper" : "a fork");
    TempDir d;
    RecordingLog log;
    const std::string app = makeBundle(d, "Sleeper", "com.example.sleeper");
    pid_t prepared = -1;
    {
      ScopedLauncher launcher(nullptr, log);
      launcher.SetLaunchHelper(helper);
      launcher.Prepare(app);
      prepared = launcher.PreparedPid();
      ASSERT_GT(prepared, 0);
    }
    // The monitor let it go (or died): it ends by itself, having run nothing.
    int status = 0;
    ASSERT_EQ(waitpid(prepared, &status, 0), prepared);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    ScopedLauncher launcher(nullptr, log);
    launcher.SetLaunchHelper(helper);
    launcher.Prepare(app);
    prepared = launcher.PreparedPid();
    const std::string missing = d / "Gone.app/Contents/MacOS/run";
    const ExecOutcome outcome = launcher.Launch(missing, {missing, "LaunchByMonitor"}, d / "Gone.app");
    EXPECT_EQ(outcome.state, ExecOutcome::State::kFailed);
    EXPECT_EQ(outcome.error, ENOENT);
    EXPECT_EQ(outcome.pid, prepared);
    EXPECT_EQ(waitpid(prepared, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// A launcher that ends after the program was sent but before it took it (killed while it
// waited) ran nothing: the launch is not told as started, and the caller starts the program
// itself. One that does not take it within the bound is ended, so that it never runs it later.
TEST(PreparedLaunch, OneThatDoesNotTakeTheProgramRunsNothing) {
  TempDir d;
  const std::string app = makeBundle(d, "Sleeper", "com.example.sleeper", "/bin/true");
  const std::string program = app + "/Contents/MacOS/run";
  for (const auto& helper : ways()) {
    SCOPED_TRACE(helper ? "the helper" : "a fork");
    for (const bool killed : {true, false}) {
      auto child = PreparedChild::Start(helper ? helper->c_str() : nullptr);
      ASSERT_TRUE(child);
      const pid_t pid = child->pid();
      ASSERT_TRUE(eventually([&] { return statusField(pid, "SigBlk") == "0000000000000000"; }));
      // Stopped, it cannot take what is sent; then killed, or left to the bound.
      kill(pid, SIGSTOP);
      std::thread killer;
      // (Killed a moment later, so that the program was most likely sent by then; the answer
      // must be the same either way.)
      if (killed) {
        killer = std::thread([pid] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          kill(pid, SIGKILL);
        });
      }
      const auto outcome = child->Run(program, {program}, environ, killed ? std::chrono::minutes(1)
                                                                          : std::chrono::milliseconds(200));
      if (killer.joinable()) killer.join();
      EXPECT_FALSE(outcome) << "told as " << static_cast<int>(outcome->state);
      // Reaped, and nothing left to run the program later.
      EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
      EXPECT_EQ(errno, ECHILD);
    }
  }
  // Too large a request is not sent at all (nor one the helper of another version, left from
  // before an upgrade, could not read): nothing runs, and the helper ends by itself.
  auto child = PreparedChild::Start(DM_LAUNCH_HELPER_BUILT);
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  std::vector<std::string> huge{program, std::string(200 * 1024, 'x')};
  EXPECT_FALSE(child->Run(program, huge, environ));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(PreparedLaunch, IsPreparedForTheFirstLikelyBundleThatIsThereUnlessTurnedOff) {
  TempDir d;
  RecordingLog log;
  FakeApplicationScopes scopes;
  const std::string app = makeBundle(d, "Sleeper", "com.example.sleeper", "/bin/true");
  {
    LinuxLauncher ws(log, &scopes);
    ws.prepareLaunch({d / "Workspace/Sleeper.app", app});
    ASSERT_GT(ws.scopedLauncher().PreparedPid(), 0);
    ASSERT_EQ(scopes.moves.size(), 1u);
    EXPECT_EQ(scopes.moves[0].applicationId, "com.example.sleeper");
    endAndReap(ws.scopedLauncher().PreparedPid());
  }
  setenv("DONGLE_MONITOR_PREPARED_LAUNCHER", "off", 1);
  {
    LinuxLauncher ws(log, &scopes);
    ws.prepareLaunch({app});
    EXPECT_EQ(ws.scopedLauncher().PreparedPid(), -1);
    ws.Tend();
    EXPECT_EQ(ws.scopedLauncher().PreparedPid(), -1);
  }
  unsetenv("DONGLE_MONITOR_PREPARED_LAUNCHER");
  EXPECT_TRUE(log.lines.empty());
  reapAll();
}
