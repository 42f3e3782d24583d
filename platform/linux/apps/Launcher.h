#pragma once
// Launching an application, and finding it already running: the platform's `Workspace`
// service (the part of NSWorkspace the monitor uses). Not to be confused with the workspace
// folder, the folder in Application Support that a dongle's bundle is copied to.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/apps/ApplicationScopes.h"
#include "platform/linux/apps/InstanceCheckAhead.h"
#include "platform/linux/apps/RunningInstances.h"
#include "platform/linux/apps/ScopedLaunch.h"

namespace platform::linux_impl {

class LinuxLauncher : public Workspace {
 public:
  // With `scopes`, each application starts in a scope of its own (see ScopedLaunch.h).
  // `execBound` is how long a launch waits for the program's exec (shorter in tests).
  explicit LinuxLauncher(SystemLog& log, ApplicationScopes* scopes = nullptr,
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

  // Gets a child ready, while nothing waits, for the first of `bundlePaths` whose
  // Info.plist is there (else the first): see ScopedLaunch.h. Not with
  // DONGLE_MONITOR_PREPARED_LAUNCHER=off in the environment (every launch then forks).
  void prepareLaunch(const std::vector<std::string>& bundlePaths) override;
  // The loop's share of it: before each wait, and the prepared child's end while waiting.
  void Tend() {
    m_ahead.Forget();
    m_launcher.Tend();
  }
  // A volume has arrived: the running-instance check for the bundle asked about last starts
  // now, on a thread of its own, and the next runningInstance for it takes its answer.
  void BeginInstanceCheck() { m_ahead.Begin(m_lastAsked); }
  pollfd PreparedPollFor() const { return m_launcher.PreparedPollFor(); }
  void HearPrepared() { m_launcher.HearPrepared(); }
  ScopedLauncher& scopedLauncher() { return m_launcher; }

 private:
  struct PendingStart {
    std::string program;
    UniqueFd channel;
  };
  SystemLog& m_log;
  RunningInstanceFinder m_instances;
  InstanceCheckAhead m_ahead{m_instances};
  std::string m_lastAsked;  // the bundle name of the last running-instance check
  ScopedLauncher m_launcher;
  std::vector<PendingStart> m_pending;
};

}  // namespace platform::linux_impl
