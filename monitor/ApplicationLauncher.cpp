#include "monitor/ApplicationLauncher.h"

#include "monitor/LogFormat.h"
#include "monitor/MonitorTexts.h"

LaunchResult ApplicationLauncher::Launch(LaunchPlan& plan) {
  if (!plan.dongle || !plan.profile) return LaunchResult::kBlocked;
  CheckLaunchBlockers(plan, m_platform, kChecksBeforeLaunch);
  if (!plan.blockers.empty()) {
    for (const LaunchBlocker blocker : plan.blockers) {
      m_platform.log.Log(LaunchBlockerSeverity(blocker), DescribeLaunchBlocker(plan, blocker, BlockerText::kLogLine));
    }
    // Not on a screen nobody looks at: the alert comes when the dongle is handled again.
    if (plan.Blocked(LaunchBlocker::kSessionInactive)) return LaunchResult::kWaitingForSession;
    if (plan.Blocked(LaunchBlocker::kNotApproved)) m_platform.ui.runModalAlert(texts::kNotApprovedAlert, texts::kAlertButton);
    return LaunchResult::kBlocked;
  }

  platform::SystemLog& log = m_platform.log;
  if (plan.copy) {
    log.NSLog(texts::kCopyFileLine);
    log.NSLog(FormatLogLine(texts::kMarkerLine, {plan.markerPath}));
    if (!PrepareWorkspaceBundle(plan)) return LaunchResult::kRefused;
  } else {
    log.NSLog(texts::kNoCopyLine);
    log.NSLog(FormatLogLine(texts::kApplicationsFolderLine, {plan.bundlesDirectory}));
    if (!m_platform.files.fileExistsAtPath(plan.launchPath)) {
      log.Log(platform::LogSeverity::kError, FormatLogLine(texts::kNoInstalledBundleLine, {std::nullopt}));
    }
    log.NSLog(FormatLogLine(texts::kDestPathLine, {plan.launchPath}));
  }

  log.NSLog(FormatLogLine(texts::kSendMessageLine, {texts::kLaunchArgument}));
  if (!m_platform.workspace.launchApplication(plan.launchPath, {texts::kLaunchArgument})) {
    m_platform.ui.runModalAlert(texts::kLaunchFailedAlert, texts::kAlertButton);
    return LaunchResult::kStartFailed;
  }
  return LaunchResult::kStarted;
}

bool ApplicationLauncher::PrepareWorkspaceBundle(const LaunchPlan& plan) {
  const WorkspaceCopyOutcome outcome = m_copy.Update(plan);
  if (outcome.result == WorkspaceCopyResult::kRefused) {
    Refuse(plan, outcome.refusal);
    return false;
  }
  m_platform.log.NSLog(FormatLogLine(texts::kDestPathLine, {plan.launchPath}));
  // Whatever the copy did (kept, installed, failed), only a workspace bundle made from the
  // list that verified just now is started.
  if (!m_copy.MadeFromSignedList(plan)) {
    Refuse(plan, "the workspace copy was not made from the signed list");
    return false;
  }
  return true;
}

void ApplicationLauncher::Refuse(const LaunchPlan& plan, const std::string& reason) {
  m_platform.log.Log(platform::LogSeverity::kWarning, FormatLogLine(texts::kRefusedLine, {plan.copySource, reason}));
  m_platform.ui.runModalAlert(texts::kNotApprovedAlert, texts::kAlertButton);
}
