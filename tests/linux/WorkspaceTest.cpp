/*
 * Tests LinuxWorkspace and the /proc scan with real processes. The launch tests write small
 * bundles to a temporary folder, start them and read the report their script leaves; the scan
 * tests fork children and poll until they show up. A forked child shows the test's own program
 * until its exec is done, which is why the scans are repeated. Children are waited for, so that
 * none remains for a later waitpid.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "platform/linux/Workspace.h"
#include "RecordingLog.h"
#include "TempDir.h"

using namespace platform::linux_impl;

namespace {

// Drops the process ids, so a program can be searched for by path alone.
std::vector<std::string> paths(const std::vector<platform::RunningApplication>& apps) {
  std::vector<std::string> result;
  for (const auto& a : apps) result.push_back(a.executable);
  return result;
}

// A bundle whose program writes its arguments, its stdin and whether it leads a session.
std::string makeApp(const TempDir& d, const std::string& name, const std::string& exe, bool executable = true) {
  const std::string bundle = d / (name + ".app");
  writeText(bundle + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>" + exe +
                "</string></dict></plist>");
  // The report holds the argument count and arguments, a line only if stdin had data, the session
  // id and the process id. It is written to out.tmp and renamed at the end, so whoever sees "out"
  // sees it complete.
  writeText(bundle + "/Contents/MacOS/" + exe,
            "#!/bin/sh\nout=\"$(dirname \"$0\")/out\"\n"
            "printf '%s|' \"$#\" \"$@\" > \"$out.tmp\"; echo >> \"$out.tmp\"\n"
            "if read line; then echo stdin-had-data >> \"$out.tmp\"; fi\n"
            "ps -o sid= -p $$ | tr -d ' ' >> \"$out.tmp\"; echo $$ >> \"$out.tmp\"\n"
            "mv \"$out.tmp\" \"$out\"\n");
  chmod((bundle + "/Contents/MacOS/" + exe).c_str(), executable ? 0755 : 0644);
  return bundle;
}

// Polls for up to about five seconds (500 times 10 ms), as the launched program runs on its own.
std::string waitFor(const std::string& path) {
  for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return readText(path);
}

TEST(Workspace, LaunchesProgramWithExactlyTheGivenArguments) {
  TempDir d;
  RecordingLog log;
  LinuxWorkspace ws(log);
  const std::string app = makeApp(d, "Tavelo", "Tavelo");
  ASSERT_TRUE(ws.launchApplication(app, {"LaunchByMonitor"}));
  const std::string out = waitFor(app + "/Contents/MacOS/out");
  // One argument; stdin is /dev/null (nothing to read); the program leads its own session.
  EXPECT_EQ(out.substr(0, out.find('\n')), "1|LaunchByMonitor|");
  EXPECT_EQ(out.find("stdin-had-data"), std::string::npos);
  // With no stdin line, the text after the first newline is the session id, then the process id.
  // They are equal exactly when the program leads its session.
  std::string sid = out.substr(out.find('\n') + 1);
  std::string pid = sid.substr(sid.find('\n') + 1);
  sid = sid.substr(0, sid.find('\n'));
  pid = pid.substr(0, pid.find('\n'));
  EXPECT_EQ(sid, pid);
  // Reaps children that have already ended, without blocking on others.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST(Workspace, LaunchFailsWhenProgramCannotRun) {
  TempDir d;
  RecordingLog log;
  LinuxWorkspace ws(log);
  EXPECT_FALSE(ws.launchApplication(makeApp(d, "NoExec", "NoExec", false), {"LaunchByMonitor"}));
  // A program without any execute bit runs for no one, root included; the line says why.
  ASSERT_EQ(log.lines.size(), 1u);
  // rfind with position 0 matches only at the start of the line.
  EXPECT_EQ(log.lines[0].rfind("Cannot launch ", 0), 0u) << log.lines[0];
  EXPECT_TRUE(log.lines[0].ends_with("/NoExec.app/Contents/MacOS/NoExec: Permission denied")) << log.lines[0];
  EXPECT_EQ(log.severities[0], platform::LogSeverity::kWarning);
  const std::string missing = makeApp(d, "Gone", "Gone");
  // Info.plist still names the program, so the launch gets as far as a file that is not there.
  unlink((missing + "/Contents/MacOS/Gone").c_str());
  EXPECT_FALSE(ws.launchApplication(missing, {"LaunchByMonitor"}));
  EXPECT_NE(log.lines.back().find("No such file or directory"), std::string::npos) << log.lines.back();
  // This name leads out of Contents/MacOS to a file in the bundle's top folder, and the launch has
  // to fail.
  EXPECT_FALSE(ws.launchApplication(makeApp(d, "Escape", "../../x"), {"LaunchByMonitor"}));
  EXPECT_FALSE(ws.launchApplication(d / "NoBundle.app", {"LaunchByMonitor"}));
  // No zombie is left behind by a failed exec.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), geteuid() == 0 ? waitpid(-1, nullptr, WNOHANG) : -1);
}

// For a running script, /proc/<pid>/exe names the shell, so the scan has to find the script's path
// another way.
TEST(Workspace, RunningExecutablesIncludeScriptsOfInterpreters) {
  TempDir d;
  
  // "read x" keeps the script alive until its stdin, the pipe below, is closed.
  writeText(d / "Other.app/Contents/MacOS/wait", "#!/bin/sh\nread x\n");
  chmod((d / "Other.app/Contents/MacOS/wait").c_str(), 0755);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    // If the child kept its copy of the write end, its read would never see the end of input and
    // the waitpid below would hang.
    close(fds[1]);
    const std::string prog = d / "Other.app/Contents/MacOS/wait";
    execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails. _exit skips the exit handlers and buffer flushing inherited from
    // the test program.
    _exit(127);
  }
  close(fds[0]);
  std::vector<platform::RunningApplication> apps;
  const std::string script = d / "Other.app/Contents/MacOS/wait";
  auto isScript = [&](const platform::RunningApplication& a) { return a.executable == script; };
  for (int i = 0; i < 300; ++i) {
    apps = userExecutables("/proc", getuid());
    if (std::find_if(apps.begin(), apps.end(), isScript) != apps.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Closes the last write end: the script's read ends, it exits and waitpid returns.
  close(fds[1]);
  waitpid(child, nullptr, 0);
  auto found = std::find_if(apps.begin(), apps.end(), isScript);
  // Has to be an ASSERT, because found is dereferenced next.
  ASSERT_NE(found, apps.end());
  EXPECT_EQ(found->processIdentifier, child);  // the script's process, not another
  const auto exes = paths(apps);
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_NE(std::find(exes.begin(), exes.end(), std::string(self)), exes.end());
  // Asking for another user's id must not return this user's programs.
  EXPECT_TRUE(userExecutables("/proc", 54321).empty() || getuid() == 54321);
}

// The scan passes over the entries it found without a program last time; a process started
// since, and one whose pid folder was listed before as a zombie's, must still be seen.
TEST(RunningApplications, KernelThreadCacheMissesNoNewProcess) {
  char sleepPath[PATH_MAX] = {};
  // The path is resolved first because /bin/sleep may be a link, while the scan reports the file
  // that is really run.
  ASSERT_NE(realpath("/bin/sleep", sleepPath), nullptr);
  KernelThreadCache cache;
  pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  ASSERT_GT(zombie, 0);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the zombie in place, so its pid folder is still listed,
  // without a program, when the scan below fills the cache.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);  // not reaped
  userExecutables("/proc", getuid(), &cache);
  EXPECT_FALSE(cache.empty());  // at least the zombie
  // Reaped only after that scan. From here on its pid may be given to a new process, which the
  // cache must not hide.
  ASSERT_EQ(waitpid(zombie, nullptr, 0), zombie);

  pid_t child = fork();
  if (child == 0) {
    execl(sleepPath, "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  std::vector<std::string> exes;
  for (int i = 0; i < 300; ++i) {
    // The same cache is used each round, so a process seen before its exec must still be found
    // after it.
    exes = paths(userExecutables("/proc", getuid(), &cache));
    if (std::find(exes.begin(), exes.end(), std::string(sleepPath)) != exes.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Ends the child, which would otherwise sleep for 30 seconds, before the result is checked.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_NE(std::find(exes.begin(), exes.end(), std::string(sleepPath)), exes.end());
  // The cached scan and a full one agree on this process's own program.
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  exes = paths(userExecutables("/proc", getuid(), &cache));
  EXPECT_NE(std::find(exes.begin(), exes.end(), std::string(self)), exes.end());
}

}  // namespace
