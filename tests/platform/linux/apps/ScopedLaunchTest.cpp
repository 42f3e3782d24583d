// Launching an application in a scope of its own: the program must not run before its
// process is in the scope (whatever it starts would stay in the monitor's group), and it
// must run as a plain launch does when there is no user manager or the manager fails.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "tests/platform/linux/apps/FakeApplicationScopes.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"
#include "platform/linux/apps/Launcher.h"
#include "platform/linux/apps/ScopedLaunch.h"
#include "platform/linux/base/HeldChild.h"
#include "platform/linux/base/UniqueFd.h"
#include "platform/linux/session/SystemdScopes.h"

using namespace platform::linux_impl;

namespace {

// A bundle whose program writes its arguments, whether stdin had data, its session and
// process ids and its blocked signals to Contents/MacOS/out.
std::string makeApp(const TempDir& d, const std::string& name, const std::string& identifier = "") {
  const std::string bundle = d / (name + ".app");
  writeText(bundle + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>run"
            "</string>" +
                (identifier.empty() ? "" : "<key>CFBundleIdentifier</key><string>" + identifier + "</string>") +
                "</dict></plist>");
  writeText(bundle + "/Contents/MacOS/run",
            "#!/bin/sh\nout=\"$(dirname \"$0\")/out\"\n"
            "printf '%s|' \"$#\" \"$@\" > \"$out.tmp\"; echo >> \"$out.tmp\"\n"
            "if read line; then echo stdin-had-data >> \"$out.tmp\"; fi\n"
            "echo \"sid $(ps -o sid= -p $$ | tr -d ' ') pid $$\" >> \"$out.tmp\"\n"
            "grep SigBlk /proc/self/status >> \"$out.tmp\"\n"
            "mv \"$out.tmp\" \"$out\"\n");
  chmod((bundle + "/Contents/MacOS/run").c_str(), 0755);
  return bundle;
}

// Waits for the program's report, which appears whole by a rename: on the event, not by
// time. The minute is only a guard, so that a test whose program never runs fails rather
// than hangs.
std::string waitFor(const std::string& path) {
  UniqueFd watch(inotify_init1(IN_CLOEXEC));
  if (!watch || inotify_add_watch(watch.get(), path.substr(0, path.rfind('/')).c_str(), IN_MOVED_TO) < 0) {
    ADD_FAILURE() << "cannot watch " << path;
    return {};
  }
  while (access(path.c_str(), F_OK) != 0) {
    pollfd ready{watch.get(), POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) {
      ADD_FAILURE() << path << " did not appear";
      return {};
    }
    char events[4096];
    if (read(watch.get(), events, sizeof events) < 0 && errno != EINTR) break;
  }
  return readText(path);
}

// Everything written to `fd` until its last writer has closed it (a minute as a guard).
std::string readToEnd(int fd) {
  std::string text;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) {
      ADD_FAILURE() << "no end of file";
      return text;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

void reapAll() {
  while (waitpid(-1, nullptr, 0) > 0) {
  }
}

// Records, at the moment of the move, whether the process already ran its program.
struct WatchingScopes : FakeApplicationScopes {
  std::string outFile;
  bool ranBeforeMove = false;
  std::string exeAtMove;
  Result MoveIntoScope(int64_t pid, const std::string& applicationId, std::string& error) override {
    // Give a program that was not held every chance to get going.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ranBeforeMove = access(outFile.c_str(), F_OK) == 0;
    char exe[4096] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
    if (n > 0) exeAtMove.assign(exe, static_cast<size_t>(n));
    return FakeApplicationScopes::MoveIntoScope(pid, applicationId, error);
  }
};

std::string selfExe() {
  char exe[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
}

}  // namespace

TEST(ScopedLaunch, ProgramRunsOnlyOnceItsProcessIsInTheScope) {
  TempDir d;
  RecordingLog log;
  WatchingScopes scopes;
  const std::string app = makeApp(d, "Tavelo", "com.example.tavelo");
  scopes.outFile = app + "/Contents/MacOS/out";
  // The monitor reads its signals from a signalfd with them blocked; the program must not
  // inherit the mask.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &old);
  LinuxLauncher ws(log, &scopes);
  const bool launched = ws.launchApplication(app, {"LaunchByMonitor"});
  sigprocmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(launched);
  ASSERT_EQ(scopes.moves.size(), 1u);
  EXPECT_EQ(scopes.moves[0].applicationId, "com.example.tavelo");
  EXPECT_FALSE(scopes.ranBeforeMove);
  EXPECT_EQ(scopes.exeAtMove, selfExe()) << "the process had left the monitor's program before the move";

  const std::string out = waitFor(scopes.outFile);
  EXPECT_EQ(out.substr(0, out.find('\n')), "1|LaunchByMonitor|");
  EXPECT_EQ(out.find("stdin-had-data"), std::string::npos);
  const std::string pid = std::to_string(scopes.moves[0].pid);
  EXPECT_NE(out.find("sid " + pid + " pid " + pid), std::string::npos) << out;  // the moved one, leading its session
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  EXPECT_TRUE(log.lines.empty());
  reapAll();
}

TEST(ScopedLaunch, WithoutAManagerOrWhenItFailsTheProgramStillRunsAndTheLogSaysWhy) {
  struct Case {
    const char* name;
    bool available;
    const char* failure;
    bool noManager;
    size_t moves;
    bool eachTime;  // a line for each launch (naming its program), else one for all
  };
  const Case cases[] = {
      {"no user bus", false, "", false, 0, false},
      {"a bus without a manager", true,
       "StartTransientUnit failed: The name org.freedesktop.systemd1 was not provided by any .service files", true, 2,
       false},
      // Each such application is one that a restart of the monitor ends: none goes untold.
      {"the manager fails", true, "the user manager did not answer within 500 ms", false, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    RecordingLog log;
    FakeApplicationScopes scopes;
    scopes.available = c.available;
    scopes.failure = c.failure;
    scopes.noManager = c.noManager;
    LinuxLauncher ws(log, &scopes);
    std::vector<std::string> expected;
    const std::string reason = c.available ? c.failure : "no user bus: fake";
    for (const char* name : {"First", "Second"}) {
      const std::string app = makeApp(d, name);
      ASSERT_TRUE(ws.launchApplication(app, {"LaunchByMonitor"}));
      EXPECT_EQ(waitFor(app + "/Contents/MacOS/out").substr(0, 18), "1|LaunchByMonitor|");
      if (c.eachTime) {
        expected.push_back(app + "/Contents/MacOS/run starts without a scope of its own (a restart of the monitor "
                                 "ends it): " + reason);
      }
    }
    if (!c.eachTime) {
      expected.push_back("Applications start without a scope of their own (a restart of the monitor ends them): " +
                         reason);
    }
    EXPECT_EQ(scopes.moves.size(), c.moves);
    EXPECT_EQ(log.lines, expected);
    for (const auto severity : log.severities) EXPECT_EQ(severity, platform::LogSeverity::kWarning);
    reapAll();
  }
}

TEST(ScopedLaunch, AProgramThatCannotRunIsAFailedLaunch) {
  TempDir d;
  RecordingLog log;
  FakeApplicationScopes scopes;
  ScopedLauncher launcher(&scopes, log);
  const std::string missing = d / "Gone.app/Contents/MacOS/run";
  const ExecOutcome outcome = launcher.Launch(missing, {missing, "LaunchByMonitor"}, d / "Gone.app");
  EXPECT_EQ(outcome.state, ExecOutcome::State::kFailed);
  EXPECT_EQ(outcome.error, ENOENT);
  // The held process was moved and then ended, and is reaped: nothing is left, no zombie.
  ASSERT_EQ(scopes.moves.size(), 1u);
  EXPECT_EQ(outcome.pid, scopes.moves[0].pid);
  EXPECT_EQ(waitpid(static_cast<pid_t>(scopes.moves[0].pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

namespace {

// Stops the held child as it is moved into its scope, just before its release: its exec
// then cannot finish before the child is continued, however fast or loaded the machine.
// It stands in for an exec that a server that does not answer holds in the kernel.
// Should a launch wait for the stopped exec all the same, the child is continued after a
// minute, so that the test fails rather than hangs.
struct StoppingScopes : FakeApplicationScopes {
  bool stop = false;
  Result MoveIntoScope(int64_t pid, const std::string& applicationId, std::string& error) override {
    if (stop) {
      kill(static_cast<pid_t>(pid), SIGSTOP);
      m_stopped = static_cast<pid_t>(pid);
    }
    return FakeApplicationScopes::MoveIntoScope(pid, applicationId, error);
  }
  // Lets the stopped child go on; once only, so a child already reaped is never signalled.
  void Continue() {
    if (m_stopped > 0) kill(std::exchange(m_stopped, 0), SIGCONT);
  }
  // A test that failed before continuing the child leaves no stopped process behind. (Not a
  // timer: a timer that fires early, under load or when the clock moves, would let the
  // child exec within the bound and fail the test by chance.)
  ~StoppingScopes() override { Continue(); }

 private:
  pid_t m_stopped = 0;
};

}  // namespace

TEST(Launch, TheMonitorWaitsForTheProgramsExecWithABound) {
  enum class Program { kRuns, kMissingInterpreter, kNotExecutable };
  struct Case {
    const char* name;
    Program program;
    bool stopped;           // the exec cannot finish within the bound
    bool launched;
    const char* logLine;    // the launch's one log line, "%s" the program; empty: none
    int exitStatus;         // the child's, once it ends; -1: reaped by the launch
    const char* lateLine;   // an exec not waited for: the line once it is heard; "%s" the program
  };
  const char* const notWaiting =
      "%s has not started after 100 ms; the monitor does not wait for it (its program or its "
      "interpreter may lie on a server that does not answer)";
  const Case cases[] = {
      {"the program runs", Program::kRuns, false, true, "", 0, ""},
      {"its interpreter is missing", Program::kMissingInterpreter, false, false,
       "Cannot launch %s: No such file or directory", -1, ""},
      {"it is not executable", Program::kNotExecutable, false, false, "Cannot launch %s: Permission denied", -1,
       ""},
      // Not a failed launch (no alert): the program may still start, and does.
      {"its exec does not finish within the bound, then runs", Program::kRuns, true, true, notWaiting, 0,
       "%s has started"},
      // A failure after the bound ends only the child, by its exit status (no SIGPIPE), and
      // is logged when the monitor hears of it.
      {"its exec does not finish within the bound, then fails", Program::kMissingInterpreter, true, true,
       notWaiting, 127, "Cannot launch %s: No such file or directory"},
  };
  const auto withProgram = [](std::string line, const std::string& program) {
    line.replace(line.find("%s"), 2, program);
    return line;
  };
  for (const bool withScope : {true, false}) {
    for (const Case& c : cases) {
      if (c.stopped && !withScope) continue;  // only the move reaches the held child
      SCOPED_TRACE(std::string(c.name) + (withScope ? ", in a scope" : ", without a scope manager"));
      TempDir d;
      RecordingLog log;
      StoppingScopes scopes;
      scopes.stop = c.stopped;
      // A bound no exec on this machine comes near unless it is stopped, whatever the load.
      LinuxLauncher ws(log, withScope ? &scopes : nullptr,
                        c.stopped ? std::chrono::milliseconds(100) : std::chrono::milliseconds(120000));
      const std::string app = makeApp(d, "Tavelo");
      const std::string program = app + "/Contents/MacOS/run";
      if (c.program == Program::kMissingInterpreter) writeText(program, "#!" + d / "missing/sh" + "\n");
      chmod(program.c_str(), c.program == Program::kNotExecutable ? 0644 : 0755);

      EXPECT_EQ(ws.launchApplication(app, {"LaunchByMonitor"}), c.launched);
      if (*c.logLine) {
        std::string expected = c.logLine;
        expected.replace(expected.find("%s"), 2, program);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], expected);
        EXPECT_EQ(log.severities[0], platform::LogSeverity::kWarning);
      } else {
        EXPECT_TRUE(log.lines.empty()) << log.lines[0];
      }
      if (withScope) {
        ASSERT_EQ(scopes.moves.size(), 1u);
        const auto pid = static_cast<pid_t>(scopes.moves[0].pid);
        scopes.Continue();
        int status = 0;
        if (c.exitStatus < 0) {
          EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
        } else {
          ASSERT_EQ(waitpid(pid, &status, 0), pid);
          EXPECT_TRUE(WIFEXITED(status)) << status;
          EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
        }
      }
      // The child has ended or runs its program: a launch not waited for is told now.
      if (*c.lateLine) {
        ASSERT_GE(ws.PendingPollFor().fd, 0);
        ws.HearPending();
        ASSERT_EQ(log.lines.size(), 2u);
        EXPECT_EQ(log.lines[1], withProgram(c.lateLine, program));
      }
      EXPECT_LT(ws.PendingPollFor().fd, 0);
      if (c.program == Program::kRuns) {
        EXPECT_EQ(waitFor(app + "/Contents/MacOS/out").substr(0, 18), "1|LaunchByMonitor|");
      }
      reapAll();
    }
  }
}

TEST(HeldChild, RunsItsProgramWhenTheMonitorDiesWhileHoldingIt) {
  // The program's output goes to a pipe: its end of file comes once the program (its last
  // writer) has run and ended, however loaded the machine.
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  UniqueFd reportRead(report[0]), reportWrite(report[1]);
  const pid_t monitor = fork();
  ASSERT_GE(monitor, 0);
  if (monitor == 0) {
    dup2(reportWrite.get(), STDOUT_FILENO);
    auto child = HeldChild::Start("/bin/echo", {"echo", "ran"});
    _exit(child ? 0 : 1);  // dies holding it: no release
  }
  reportWrite.reset();
  int status = 0;
  ASSERT_EQ(waitpid(monitor, &status, 0), monitor);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readToEnd(reportRead.get()), "ran\n");
}

namespace {

// The given line of /proc/<pid>/status ("SigBlk", "SigIgn").
std::string statusLine(pid_t pid, const std::string& key) {
  const std::string status = readText("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("\n" + key + ":");
  return at == std::string::npos ? std::string() : status.substr(at + 1, status.find('\n', at + 1) - at - 1);
}

}  // namespace

TEST(HeldChild, TheProgramStartsWithNoSignalBlockedOrIgnored) {
  // The monitor blocks the signals it reads from a signalfd; one it ignores would stay
  // ignored across the exec. The program is one that leaves both as it finds them (a shell
  // would clear the mask itself); it is looked at once its exec is done.
  sigset_t blocked, oldMask;
  sigemptyset(&blocked);
  for (int sig : {SIGTERM, SIGINT, SIGCHLD}) sigaddset(&blocked, sig);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, &oldMask), 0);
  struct sigaction ignore{}, oldHup{}, oldUsr1{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &oldHup);
  sigaction(SIGUSR1, &ignore, &oldUsr1);

  RecordingLog log;
  FakeApplicationScopes scopes;
  ScopedLauncher inScope(&scopes, log), plain(nullptr, log);
  const std::vector<std::string> argv{"sleep", "600"};
  const std::pair<const char*, std::function<pid_t()>> starts[] = {
      {"an application in its scope", [&] { return inScope.Launch("/bin/sleep", argv, "/nowhere/Sleep.app").pid; }},
      {"an application without a scope", [&] { return plain.Launch("/bin/sleep", argv, "/nowhere/Sleep.app").pid; }},
      {"a helper program (the alert's dialog)", [&] { return spawnProgram("/bin/sleep", argv); }},
  };
  std::vector<pid_t> started;
  for (const auto& [name, start] : starts) started.push_back(start());

  sigaction(SIGHUP, &oldHup, nullptr);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  for (size_t i = 0; i < started.size(); ++i) {
    SCOPED_TRACE(starts[i].first);
    ASSERT_GT(started[i], 0);
    EXPECT_EQ(statusLine(started[i], "SigBlk"), "SigBlk:\t0000000000000000");
    EXPECT_EQ(statusLine(started[i], "SigIgn"), "SigIgn:\t0000000000000000");
    kill(started[i], SIGKILL);
    waitpid(started[i], nullptr, 0);
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST(ApplicationScopeName, FollowsTheDesktopNamingAndStaysAUnitName) {
  struct Case {
    std::string id;
    std::string expected;
  };
  const Case cases[] = {
      {"com.example.tavelo", "app-dongle\\x2dmonitor-com.example.tavelo-0000002a.scope"},
      {"my-app", "app-dongle\\x2dmonitor-my\\x2dapp-0000002a.scope"},
      {".hidden/x y", "app-dongle\\x2dmonitor-\\x2ehidden\\x2fx\\x20y-0000002a.scope"},
      {"\xc3\xbc", "app-dongle\\x2dmonitor-\\xc3\\xbc-0000002a.scope"},
      {"", "app-dongle\\x2dmonitor-application-0000002a.scope"},
  };
  for (const Case& c : cases) EXPECT_EQ(ApplicationScopeName(c.id, 42), c.expected) << c.id;
  // Too long for a unit name: cut to 255 bytes, never inside an escape.
  for (const std::string& id : {std::string(300, 'a'), std::string(300, '-'), "a" + std::string(300, '-')}) {
    const std::string name = ApplicationScopeName(id, 0xdeadbeef);
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 15), "-deadbeef.scope");
    const std::string field = name.substr(23, name.size() - 23 - 15);
    for (size_t i = field.find('\\'); i != std::string::npos; i = field.find('\\', i + 1)) {
      EXPECT_LE(i + 4, field.size()) << name;
      EXPECT_EQ(field[i + 1], 'x');
    }
  }
}

TEST(ApplicationScopeName, TheIdIsTheBundleIdentifierElseTheBundleName) {
  TempDir d;
  EXPECT_EQ(ApplicationIdOf(makeApp(d, "Tavelo", "com.example.tavelo")), "com.example.tavelo");
  EXPECT_EQ(ApplicationIdOf(makeApp(d, "Plain")), "Plain");
  EXPECT_EQ(ApplicationIdOf(d / "Missing.app/"), "Missing");
}
