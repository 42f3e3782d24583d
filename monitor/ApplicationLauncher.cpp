#include "monitor/ApplicationLauncher.h"

#include "monitor/LogEvents.h"
#include "monitor/LogFormat.h"
#include "monitor/MonitorTexts.h"

LaunchResult ApplicationLauncher::Launch(LaunchPlan& plan) {
  if (!plan.dongle || !plan.profile) return LaunchResult::kBlocked;
  CheckLaunchBlockers(plan, m_platform, kChecksBeforeLaunch);
  if (!plan.blockers.empty()) {
    for (const LaunchBlocker blocker : plan.blockers) {
      LogLine(m_platform.log, LaunchBlockerSeverity(blocker), DescribeLaunchBlocker(plan, blocker, BlockerText::kLogLine),
              BlockerEvent(plan, blocker));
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
      platform::LogEvent missing = DongleEvent(platform::LogEventKind::kBundleMissing, plan);
      missing.bundlePath = plan.launchPath;
      log.Event(platform::LogSeverity::kError, FormatLogLine(texts::kNoInstalledBundleLine, {std::nullopt}), missing);
    }
    log.NSLog(FormatLogLine(texts::kDestPathLine, {plan.launchPath}));
  }

  platform::LogEvent launched = DongleEvent(platform::LogEventKind::kLaunched, plan);
  launched.bundlePath = plan.launchPath;
  if (log.KeepsEvents()) {
    // Which version each desktop starts: read only for a log that keeps it.
    launched.bundleVersion = m_platform.bundles.bundleVersion(plan.launchPath);
    launched.bundleIdentifier = m_platform.bundles.bundleIdentifier(plan.launchPath);
  }
  log.Event(platform::LogSeverity::kInfo, FormatLogLine(texts::kSendMessageLine, {texts::kLaunchArgument}), launched);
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
  const std::string destPathLine = FormatLogLine(texts::kDestPathLine, {plan.launchPath});
  if (outcome.result == WorkspaceCopyResult::kInstalled) {
    platform::LogEvent copied = DongleEvent(platform::LogEventKind::kCopied, plan);
    copied.bundlePath = plan.copySource;
    copied.copyBytes = outcome.bytes;
    copied.copyMicroseconds = outcome.microseconds;
    m_platform.log.Event(platform::LogSeverity::kInfo, destPathLine, copied);
  } else {
    m_platform.log.NSLog(destPathLine);
  }
  // Whatever the copy did (kept, installed, failed), only a workspace bundle made from the
  // list that verified just now is started.
  if (!m_copy.MadeFromSignedList(plan)) {
    Refuse(plan, "the workspace copy was not made from the signed list");
    return false;
  }
  return true;
}

void ApplicationLauncher::Refuse(const LaunchPlan& plan, const std::string& reason) {
  m_platform.log.Event(platform::LogSeverity::kWarning, FormatLogLine(texts::kRefusedLine, {plan.copySource, reason}),
                       RefusalEvent(plan, reason));
  m_platform.ui.runModalAlert(texts::kNotApprovedAlert, texts::kAlertButton);
}
