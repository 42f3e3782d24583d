// The running-application scan on its worker thread: a check takes the scan prefetched at
// the event, never one from an earlier event. Also run under ThreadSanitizer.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "RecordingLog.h"
#include "platform/linux/Workspace.h"

using platform::linux_impl::LinuxWorkspace;

namespace {

std::string sleepProgram() {
  char path[PATH_MAX] = {};
  return realpath("/bin/sleep", path) ? path : "";
}

// A child running `sleep`, killed when the test ends; ready once its exec is done.
struct SleepingChild {
  pid_t pid = -1;
  SleepingChild() {
    const std::string program = sleepProgram();
    pid = fork();
    if (pid == 0) {
      execl(program.c_str(), "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 500; ++i) {
      char target[PATH_MAX] = {};
      if (readlink(exe.c_str(), target, sizeof target - 1) > 0 && program == target) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~SleepingChild() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(WorkspacePrefetch, CheckTakesTheScanStartedAtTheEvent) {
  RecordingLog log;
  LinuxWorkspace workspace(log);
  SleepingChild child;
  workspace.prefetchRunningApplications();
  EXPECT_TRUE(contains(workspace.runningApplicationExecutables(), sleepProgram()));
  // Taken once: the next check scans again and still sees it.
  EXPECT_TRUE(contains(workspace.runningApplicationExecutables(), sleepProgram()));
}

TEST(WorkspacePrefetch, DroppedScanIsNeverTakenByALaterCheck) {
  RecordingLog log;
  LinuxWorkspace workspace(log);
  workspace.prefetchRunningApplications();  // an event without a launch
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its scan has run
  workspace.dropPrefetchedRunningApplications();
  SleepingChild child;  // started after that scan
  EXPECT_TRUE(contains(workspace.runningApplicationExecutables(), sleepProgram()));
}

TEST(WorkspacePrefetch, EndsWithAScanStillRunning) {
  RecordingLog log;
  for (int i = 0; i < 20; ++i) {
    LinuxWorkspace workspace(log);
    workspace.prefetchRunningApplications();
    workspace.prefetchRunningApplications();
  }
  LinuxWorkspace never(log);  // no scan asked: no thread to end
  SUCCEED();
}

}  // namespace
