/*
 * Runs the launcher against throwaway app bundles whose program is a shell script that reports on
 * its own start. The script leaves its report in a file beside itself, the test polls for that
 * file, then takes it apart line by line. A second group of launches must be refused, with the log
 * checked for the reason in the first two cases.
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

#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"
#include "platform/linux/apps/Launcher.h"

using namespace platform::linux_impl;

namespace {

// A bundle whose program writes its arguments, its stdin and whether it leads a session.
std::string makeApp(const TempDir& d, const std::string& name, const std::string& exe, bool executable = true) {
  const std::string bundle = d / (name + ".app");
  writeText(bundle + "/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>" + exe +
                "</string></dict></plist>");
  // The report is built in out.tmp and renamed at the end, so a poller that sees out finds it
  // complete. Its lines are the argument count and arguments, an optional stdin marker, the
  // session ID and the PID.
  writeText(bundle + "/Contents/MacOS/" + exe,
            "#!/bin/sh\nout=\"$(dirname \"$0\")/out\"\n"
            "printf '%s|' \"$#\" \"$@\" > \"$out.tmp\"; echo >> \"$out.tmp\"\n"
            "if read line; then echo stdin-had-data >> \"$out.tmp\"; fi\n"
            "ps -o sid= -p $$ | tr -d ' ' >> \"$out.tmp\"; echo $$ >> \"$out.tmp\"\n"
            "mv \"$out.tmp\" \"$out\"\n");
  chmod((bundle + "/Contents/MacOS/" + exe).c_str(), executable ? 0755 : 0644);
  return bundle;
}

std::string waitFor(const std::string& path) {
  // Gives up after 500 waits of 10 ms, about five seconds; the read then happens whether or not
  // the file appeared.
  for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return readText(path);
}

TEST(Workspace, LaunchesProgramWithExactlyTheGivenArguments) {
  TempDir d;
  RecordingLog log;
  LinuxLauncher ws(log);
  const std::string app = makeApp(d, "Tavelo", "Tavelo");
  ASSERT_TRUE(ws.launchApplication(app, {"LaunchByMonitor"}));
  const std::string out = waitFor(app + "/Contents/MacOS/out");
  // One argument; stdin is /dev/null (nothing to read); the program leads its own session.
  EXPECT_EQ(out.substr(0, out.find('\n')), "1|LaunchByMonitor|");
  EXPECT_EQ(out.find("stdin-had-data"), std::string::npos);
  // With "1|LaunchByMonitor|\n4242\n4242\n", dropping the first line leaves the session ID, and
  // dropping one more leaves the PID. This relies on the stdin marker being absent.
  std::string sid = out.substr(out.find('\n') + 1);
  std::string pid = sid.substr(sid.find('\n') + 1);
  sid = sid.substr(0, sid.find('\n'));
  pid = pid.substr(0, pid.find('\n'));
  // A session's ID is the PID of its leader, so equality proves leadership.
  EXPECT_EQ(sid, pid);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST(Workspace, LaunchFailsWhenProgramCannotRun) {
  TempDir d;
  RecordingLog log;
  LinuxLauncher ws(log);
  EXPECT_FALSE(ws.launchApplication(makeApp(d, "NoExec", "NoExec", false), {"LaunchByMonitor"}));
  // A program without any execute bit runs for no one, root included; the line says why.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("Cannot launch ", 0), 0u) << log.lines[0];
  EXPECT_TRUE(log.lines[0].ends_with("/NoExec.app/Contents/MacOS/NoExec: Permission denied")) << log.lines[0];
  EXPECT_EQ(log.severities[0], platform::LogSeverity::kWarning);
  const std::string missing = makeApp(d, "Gone", "Gone");
  unlink((missing + "/Contents/MacOS/Gone").c_str());
  EXPECT_FALSE(ws.launchApplication(missing, {"LaunchByMonitor"}));
  EXPECT_NE(log.lines.back().find("No such file or directory"), std::string::npos) << log.lines.back();
  // From Contents/MacOS, "../../x" climbs to the bundle's top folder, so the plist names a program
  // outside the program folder.
  EXPECT_FALSE(ws.launchApplication(makeApp(d, "Escape", "../../x"), {"LaunchByMonitor"}));
  EXPECT_FALSE(ws.launchApplication(d / "NoBundle.app", {"LaunchByMonitor"}));
  // No zombie is left behind by a failed exec.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), geteuid() == 0 ? waitpid(-1, nullptr, WNOHANG) : -1);
}

}  // namespace
