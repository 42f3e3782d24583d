#pragma once
// The launch of the application for a planned dongle: the last checks (running already,
// signature, session), the workspace copy for a copy profile, then the start as a new
// instance with the one argument "LaunchByMonitor". Every blocker is logged; the alerts are
// shown here.

#include "monitor/LaunchPlan.h"
#include "monitor/WorkspaceCopy.h"
#include "platform/Platform.h"

enum class LaunchResult {
  kStarted,            // the platform started the application
  kStartFailed,        // the start failed (alerted)
  kBlocked,            // a blocker stopped it (logged, alerted where one is due)
  kWaitingForSession,  // this user's session is not the active one: to be tried on its return
  kRefused,            // the workspace copy is not approved (logged and alerted)
};

class ApplicationLauncher {
 public:
  explicit ApplicationLauncher(platform::Platform& platform) : m_platform(platform), m_copy(platform) {}

  // Starts the application as `plan` says, copying it first for a copy profile. Adds to the
  // plan what it finds right before the copy (kChecksBeforeLaunch).
  LaunchResult Launch(LaunchPlan& plan);

 private:
  // The refusal of a bundle that is not approved: one log line and the alert.
  void Refuse(const LaunchPlan& plan, const std::string& reason);
  // The workspace bundle brought up to date; false when it may not be launched.
  bool PrepareWorkspaceBundle(const LaunchPlan& plan);

  platform::Platform& m_platform;
  WorkspaceCopy m_copy;
};
