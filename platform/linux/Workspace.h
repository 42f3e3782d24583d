#pragma once
// Running applications and application launch.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ApplicationScopes.h"
#include "platform/Platform.h"
#include "platform/linux/RunningInstances.h"
#include "platform/linux/ScopedLaunch.h"

namespace platform::linux_impl {

class LinuxWorkspace : public Workspace {
 public:
  // With `scopes`, each application starts in a scope of its own (see ScopedLaunch.h).
  // `execBound` is how long a launch waits for the program's exec (shorter in tests).
  explicit LinuxWorkspace(SystemLog& log, ApplicationScopes* scopes = nullptr,
                          std::chrono::milliseconds execBound = kExecWaitBound);
  std::optional<RunningApplication> runningInstance(const std::string& bundleName) override;
  // Runs the bundle's program with [program, arguments...]. False when it cannot run; an
  // exec that has not finished within the bound is logged and counts as started (it may
  // still start), so that a program held by a dead server cannot hold the monitor.
  bool launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments) override;

  // Launches whose exec was not waited for are heard later: what to poll for (nothing: fd
  // -1), and, once it is ready, the outcome of each that has one is logged (a late failure
  // as "Cannot launch <program>: <reason>").
  pollfd PendingPollFor() const;
  void HearPending();

 private:
  struct PendingStart {
    std::string program;
    UniqueFd channel;
  };
  SystemLog& m_log;
  RunningInstanceFinder m_instances;
  ScopedLauncher m_launcher;
  std::vector<PendingStart> m_pending;
};

}  // namespace platform::linux_impl
