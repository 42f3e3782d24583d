#include "monitor/LogEvents.h"

#include "platform/trust/KeyFiles.h"

platform::LogEvent DongleEvent(platform::LogEventKind kind, const LaunchPlan& plan) {
  platform::LogEvent event;
  event.kind = kind;
  if (plan.dongle) {
    event.label = plan.dongle->name;
    event.mountPoint = plan.dongle->path;
    event.profile = plan.profileIdx + 1;
  }
  if (!plan.bundleName.empty()) event.bundleName = plan.bundleName;
  return event;
}

platform::LogEvent RefusalEvent(const LaunchPlan& plan, const std::string& reason) {
  platform::LogEvent event = DongleEvent(platform::LogEventKind::kRefused, plan);
  event.bundlePath = plan.copySource;
  event.reason = reason;
  if (plan.signature && plan.signature->key) {
    event.keyNumber = platform::trust::KeyNumberText(plan.signature->key->key.number);
  }
  return event;
}

std::optional<platform::LogEvent> BlockerEvent(const LaunchPlan& plan, LaunchBlocker blocker) {
  using Kind = platform::LogEventKind;
  switch (blocker) {
    case LaunchBlocker::kNoBundleName:
    case LaunchBlocker::kNoProfiles:
    case LaunchBlocker::kNoDongle:
      return std::nullopt;
    case LaunchBlocker::kNoWifi:
      return DongleEvent(Kind::kNoWifi, plan);
    case LaunchBlocker::kAlreadyRunning: {
      platform::LogEvent event = DongleEvent(Kind::kAlreadyRunning, plan);
      if (plan.running) {
        event.bundlePath = plan.running->executable;
        event.pid = plan.running->processIdentifier;
      }
      return event;
    }
    case LaunchBlocker::kNoBundleOnDongle:
    case LaunchBlocker::kNoInstalledBundle: {
      platform::LogEvent event = DongleEvent(Kind::kBundleMissing, plan);
      event.bundlePath = blocker == LaunchBlocker::kNoBundleOnDongle ? plan.copySource : plan.launchPath;
      return event;
    }
    case LaunchBlocker::kOtherUsersVolume: {
      platform::LogEvent event = DongleEvent(Kind::kOtherUsersVolume, plan);
      for (const PlannedVolume& v : plan.volumes) {
        if (!v.otherUser) continue;
        event.label = v.volume.name;
        event.mountPoint = v.volume.path;
        event.user = v.otherUser;
        break;
      }
      return event;
    }
    case LaunchBlocker::kSessionInactive:
      return DongleEvent(Kind::kSessionInactive, plan);
    case LaunchBlocker::kNotApproved:
      return RefusalEvent(plan, plan.signature ? plan.signature->reason : std::string());
  }
  return std::nullopt;
}

void LogLine(platform::SystemLog& log, platform::LogSeverity severity, const std::string& message,
             const std::optional<platform::LogEvent>& event) {
  if (event) {
    log.Event(severity, message, *event);
  } else {
    log.Log(severity, message);
  }
}
