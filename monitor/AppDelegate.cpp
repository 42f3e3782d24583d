// The volume events: the start-up check of the volumes mounted at start, a volume mounted or
// unmounted, and the session's return for a dongle that waited for it.

#include "monitor/AppDelegate.h"

#include "monitor/LogEvents.h"
#include "monitor/MonitorTexts.h"
#include "monitor/WifiSearch.h"

AppDelegate::AppDelegate(platform::Platform& platform)
    : m_platform(platform),
      m_featureSet(platform),
      m_launchRecord(platform),
      m_sessionWait(platform),
      m_launcher(platform) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::Log(const std::string& format, std::initializer_list<LogArg> args) {
  m_platform.log.NSLog(FormatLogLine(format, args));
}

bool AppDelegate::SameName(const std::optional<std::string>& a,
                           const std::optional<std::string>& b) {
  // A volume without a readable name must not pass for every label.
  if (!a || !b) return false;
  return m_platform.text.caseInsensitiveEqual(*a, *b);
}

std::unique_ptr<DriveInfo> AppDelegate::DriveFor(const LaunchPlan& plan) {
  auto drive = std::make_unique<DriveInfo>();
  drive->pdData = plan.profile;
  drive->driveUrl = FileURL(plan.dongle->path);
  drive->activation = true;
  return drive;
}

LaunchPlan AppDelegate::PlanLaunch(LaunchRule rule, std::vector<platform::MountedVolume> volumes,
                                   int32_t firstProfile) {
  LaunchInputs inputs;
  inputs.rule = rule;
  inputs.profiles = &m_arrAllProfiles;
  inputs.volumes = std::move(volumes);
  inputs.bundleName = m_DongleBundleName;
  inputs.folderOnDongle = m_PellocScreenSharePath.value_or(std::string());
  inputs.firstProfile = firstProfile;
  return MakeLaunchPlan(inputs, m_platform);
}

bool AppDelegate::WifiInterfaceSearch(const LaunchPlan* plan) { return ::WifiInterfaceSearch(m_platform, plan); }

void AppDelegate::LaunchScreenShare(LaunchPlan& plan) {
  if (m_launcher.Launch(plan) == LaunchResult::kWaitingForSession) m_sessionWait.Hold(plan);
}

// --- Start-up check -------------------------------------------------------------------

void AppDelegate::CheckFirstActivation() {
  LaunchPlan plan = scanMountedDongle();
  if (m_launchRecord.StartUpCheckDone()) return;

  // No alert or launch into a screen nobody is looking at.
  if (plan.dongle && m_sessionWait.HoldIfInactive(plan)) return;
  if (!WifiInterfaceSearch(plan.dongle ? &plan : nullptr)) {
    m_platform.ui.runModalAlert(texts::kNoWifiAlert, texts::kAlertButton);
    return;
  }
  if (!plan.dongle) return;
  m_launchRecord.WriteStartUpRecord(plan.dongle->path, plan.profileIdx);
  Log(texts::kReadyToLaunchLine);
  LaunchScreenShare(plan);
}

LaunchPlan AppDelegate::scanMountedDongle() {
  LaunchPlan plan = PlanLaunch(LaunchRule::kStartUpScan, m_platform.volumes.mountedVolumes());
  if (plan.dongle) {
    m_pActivateDrive = DriveFor(plan);
    m_ProfileIdx = plan.profileIdx;
  }
  return plan;
}

// --- Volume notifications -------------------------------------------------------------

void AppDelegate::OnDongleMounted(const platform::VolumeEvent& event) {
  platform::LogEvent arrived{platform::LogEventKind::kDongleArrived};
  arrived.label = event.name;
  arrived.mountPoint = event.path;
  m_platform.log.Event(platform::LogSeverity::kInfo,
                       FormatLogLine(texts::kArrivalLine, {event.name, event.path, m_DongleVolumeName}), arrived);
  // While the dongle that launched the application is mounted, other volumes are ignored.
  if (m_DongleVolumeName && !SameName(m_DongleVolumeName, event.name)) return;

  // The event carries no capacity or removability: the mount handler takes any volume.
  const platform::MountedVolume volume{event.path, event.name, std::nullopt, std::nullopt, event.seat};
  LaunchPlan plan = PlanLaunch(LaunchRule::kMountEvent, {volume});
  if (const auto& other = plan.volumes.front().otherUser) {
    // Mounted by the desktop for another user: that user's dongle. One line, nothing else.
    platform::LogEvent others = DongleEvent(platform::LogEventKind::kOtherUsersVolume, plan);
    others.label = event.name;
    others.mountPoint = event.path;
    others.user = *other;
    if (const auto& accepted = plan.volumes.front().acceptedBy; !accepted.empty()) others.profile = accepted.front() + 1;
    m_platform.log.Event(platform::LogSeverity::kInfo,
                         FormatLogLine(texts::kOtherUsersVolumeLine, {event.name, event.path, *other}), others);
    return;
  }
  Log(texts::kStartCheckingLine);
  for (size_t k = 0; k < m_arrAllProfiles.size(); ++k) {
    const auto& profile = m_arrAllProfiles[k];
    Log(texts::kCheckedProfileLabelLine, {profile->CheckUsbLabel()});
    Log(texts::kCheckedProfileNameLine, {profile->LabelName()});
    if (!plan.dongle || plan.profileIdx != static_cast<int32_t>(k)) continue;
    Log(texts::kCheckResultLine, {1, 1});
    if (m_sessionWait.HoldIfInactive(plan)) return;

    if (!WifiInterfaceSearch(&plan)) {
      m_platform.ui.runModalAlert(texts::kNoWifiAlert, texts::kAlertButton);
      // On to the next profile that accepts the volume.
      plan = PlanLaunch(LaunchRule::kMountEvent, {volume}, static_cast<int32_t>(k) + 1);
      continue;
    }
    m_ProfileIdx = plan.profileIdx;
    m_DongleVolumeName = event.name;
    m_launchRecord.RememberMountLaunch(event.path, static_cast<int64_t>(k));

    Log(texts::kReadyToLaunchLine);
    // The plan carries the drive and its profile to the launch. A launch from a mount
    // leaves no drive record behind, not even the start-up check's.
    LaunchScreenShare(plan);
    m_pActivateDrive.reset();
    return;
  }
}

void AppDelegate::OnDongleUnmounted(const platform::VolumeEvent& event) {
  Log(texts::kRemovalLine, {event.name, m_DongleVolumeName});
  if (m_DongleVolumeName && SameName(m_DongleVolumeName, event.name)) {
    m_DongleVolumeName.reset();
  }
  m_sessionWait.Forget(event.path);
}

void AppDelegate::OnSessionChanged() {
  if (const std::optional<platform::VolumeEvent> event = m_sessionWait.TakeOnceActive()) OnDongleMounted(*event);
}
