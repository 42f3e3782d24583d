#include "monitor/AppDelegate.h"

#include "common/FunConfigReader.h"
#include "monitor/ProfileList.h"
#include "monitor/VersionCompare.h"

namespace {

const char kMonitorActivationKey[] = "MonitorActivation";
const char kActivationDriveKey[] = "ActivationDrive";
const char kActivationProfileNoKey[] = "ActivationProfileNo";
const char kLaunchRecordFileName[] = "com.Morvik.ActivateData.plist";
const char kLaunchArgument[] = "LaunchByMonitor";
const char kNoWifiAlert[] = "No WIFI interface here, please check your device!";
const char kLaunchFailedAlert[] = "Launch application failed!!! Please check your dongle";
const char kNotApprovedAlert[] = "The application on this dongle is not approved by your administrator";

}  // namespace

AppDelegate::AppDelegate(platform::Platform& platform) : m_platform(platform) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::Log(const std::string& format, std::initializer_list<LogArg> args) {
  m_platform.log.NSLog(FormatLogLine(format, args));
}

void AppDelegate::Log(platform::LogSeverity severity, const std::string& format,
                      std::initializer_list<LogArg> args) {
  m_platform.log.Log(severity, FormatLogLine(format, args));
}

void AppDelegate::Alert(const std::string& message) { m_platform.ui.runModalAlert(message, "Ok"); }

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

// --- Start-up check -------------------------------------------------------------------

void AppDelegate::CheckFirstActivation() {
  LaunchPlan plan = scanMountedDongle();

  platform::UserDefaults& defaults = m_platform.defaults;
  if (defaults.objectForKey(kMonitorActivationKey).has_value()) {
    const bool activated = defaults.boolForKey(kMonitorActivationKey);
    defaults.setBool(true, kMonitorActivationKey);
    defaults.synchronize();
    if (activated) return;
  } else {
    defaults.setBool(true, kMonitorActivationKey);
    defaults.synchronize();
  }

  // No alert or launch into a screen nobody is looking at.
  if (plan.dongle && WaitForSession(plan)) return;
  if (!WifiInterfaceSearch()) {
    Alert(kNoWifiAlert);
    return;
  }
  if (!plan.dongle || !m_pActivateDrive) return;

  const std::string recordPath =
      m_platform.paths.userPreferencesDirectory() + "/" + kLaunchRecordFileName;
  platform::PropertyDictionary record;
  record[kActivationDriveKey] = m_pActivateDrive->driveUrl.path();
  record[kActivationProfileNoKey] = std::to_string(m_ProfileIdx);
  // A failed write does not stop the launch.
  m_platform.propertyLists.writeToFile(record, recordPath);

  Log("Ready to launch Tavelo");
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

bool AppDelegate::WifiInterfaceSearch() {
  if (m_platform.wifi.hasInterface()) {
    Log("Found WIFI interface");
    return true;
  }
  Log(platform::LogSeverity::kWarning, "No WIFI interface");
  return false;
}

// --- Volume notifications -------------------------------------------------------------

void AppDelegate::OnDongleMounted(const platform::VolumeEvent& event) {
  Log("Device arrival- volumeName: %@, volumeURL: %@, DongleVolumeName: %@",
      {event.name, event.path, m_DongleVolumeName});
  // While the dongle that launched the application is mounted, other volumes are ignored.
  if (m_DongleVolumeName && !SameName(m_DongleVolumeName, event.name)) return;

  // The event carries no capacity or removability: the mount handler takes any volume.
  const platform::MountedVolume volume{event.path, event.name, std::nullopt, std::nullopt};
  LaunchPlan plan = PlanLaunch(LaunchRule::kMountEvent, {volume});
  if (const auto& other = plan.volumes.front().otherUser) {
    // Mounted by the desktop for another user: that user's dongle. One line, nothing else.
    Log("Volume of another user- volumeName: %@, volumeURL: %@, user: %@", {event.name, event.path, *other});
    return;
  }
  Log("Start checking process");
  for (size_t k = 0; k < m_arrAllProfiles.size(); ++k) {
    const auto& profile = m_arrAllProfiles[k];
    Log("dataProfile.CheckUsbLabel = %d", {profile->CheckUsbLabel()});
    Log("dataProfile.LabelName = %@", {profile->LabelName()});
    if (!plan.dongle || plan.profileIdx != static_cast<int32_t>(k)) continue;
    Log("Check result- LabelPass: %d, VidPidPass: %d", {1, 1});
    if (WaitForSession(plan)) return;

    if (!WifiInterfaceSearch()) {
      Alert(kNoWifiAlert);
      // On to the next profile that accepts the volume.
      plan = PlanLaunch(LaunchRule::kMountEvent, {volume}, static_cast<int32_t>(k) + 1);
      continue;
    }
    m_ProfileIdx = plan.profileIdx;
    m_DongleVolumeName = event.name;
    m_pActivateDrive = DriveFor(plan);

    platform::UserDefaults& defaults = m_platform.defaults;
    defaults.setValue(event.path, kActivationDriveKey);
    defaults.setInteger(static_cast<int64_t>(k), kActivationProfileNoKey);
    defaults.synchronize();

    Log("Ready to launch Tavelo");
    LaunchScreenShare(plan);
    m_pActivateDrive.reset();
    return;
  }
}

void AppDelegate::OnDongleUnmounted(const platform::VolumeEvent& event) {
  Log("Unmouted arrival- volumeName: %@, DongleVolumeName: %@", {event.name, m_DongleVolumeName});
  if (m_DongleVolumeName && SameName(m_DongleVolumeName, event.name)) {
    m_DongleVolumeName.reset();
  }
  if (m_pendingDongle && m_pendingDongle->path == event.path) m_pendingDongle.reset();
}

bool AppDelegate::WaitForSession(LaunchPlan& plan) {
  CheckLaunchBlockers(plan, m_platform, kCheckSession);
  if (!plan.Blocked(LaunchBlocker::kSessionInactive) || !plan.dongle) return false;
  m_platform.log.NSLog(DescribeLaunchBlocker(plan, LaunchBlocker::kSessionInactive, BlockerText::kLogLine));
  m_pendingDongle = platform::VolumeEvent{plan.dongle->name, plan.dongle->path};
  return true;
}

void AppDelegate::OnSessionChanged() {
  if (!m_pendingDongle || m_platform.session.State() != platform::SessionState::Active) return;
  const platform::VolumeEvent event = std::move(*m_pendingDongle);
  m_pendingDongle.reset();
  Log("Session active- handling the dongle still mounted at %@", {event.path});
  OnDongleMounted(event);
}

// --- Copy and launch --------------------------------------------------------------------

void AppDelegate::LaunchScreenShare(LaunchPlan& plan) {
  if (!plan.dongle || !plan.profile) return;
  CheckLaunchBlockers(plan, m_platform, kChecksBeforeLaunch);
  if (!plan.blockers.empty()) {
    for (const LaunchBlocker blocker : plan.blockers) {
      m_platform.log.Log(LaunchBlockerSeverity(blocker),
                         DescribeLaunchBlocker(plan, blocker, BlockerText::kLogLine));
    }
    if (plan.Blocked(LaunchBlocker::kSessionInactive)) {
      m_pendingDongle = platform::VolumeEvent{plan.dongle->name, plan.dongle->path};
    }
    // Not on a screen nobody looks at: the alert comes when the dongle is handled again.
    if (plan.Blocked(LaunchBlocker::kNotApproved) && !plan.Blocked(LaunchBlocker::kSessionInactive)) {
      Alert(kNotApprovedAlert);
    }
    return;
  }

  if (plan.copy) {
    Log("Copy file");
    Log("copyFile: %@", {plan.markerPath});
    if (!CopyFileToWorkspace(plan)) return;
    Log("Tavelo destPath: %@", {plan.launchPath});
    // Whatever the copy step did (nothing, a failed copy), only a workspace bundle made from
    // the list that verified just now is started.
    if (!WorkspaceCopyIsSigned(plan)) {
      RefuseBundle(plan, "the workspace copy was not made from the signed list");
      return;
    }
  } else {
    Log("no necessary to copy file");
    Log("appSupportDirectory: %@", {plan.bundlesDirectory});
    if (!m_platform.files.fileExistsAtPath(plan.launchPath)) {
      Log(platform::LogSeverity::kError, "Error: dest files: %@", {std::nullopt});
    }
    Log("Tavelo destPath: %@", {plan.launchPath});
  }

  Log("Send msg to Tavelo:%@", {kLaunchArgument});
  if (!m_platform.workspace.launchApplication(plan.launchPath, {kLaunchArgument})) {
    Alert(kLaunchFailedAlert);
  }
}

void AppDelegate::RefuseBundle(const LaunchPlan& plan, const std::string& reason) {
  Log(platform::LogSeverity::kWarning, "Refused %@: %@", {plan.copySource, reason});
  Alert(kNotApprovedAlert);
}

bool AppDelegate::WorkspaceCopyIsSigned(const LaunchPlan& plan) {
  if (!plan.signature) return true;
  return plan.signature->accepted &&
         m_platform.trust.recordedDigest(plan.launchPath) == plan.signature->manifestDigest;
}

bool AppDelegate::CopyBundle(const LaunchPlan& plan) {
  // The copy goes to a temporary folder beside the bundle and replaces the bundle only
  // when it is complete, so a dongle pulled out mid-copy leaves the old bundle working.
  platform::FileManager& files = m_platform.files;
  const std::string& dirPath = plan.workspaceFolder;
  const std::string& destPath = plan.launchPath;
  const std::string copyPrefix = "." + plan.bundleName + ".copy-";
  std::string error;
  // A copy or replacement killed half-way leaves its temporary folder; only those go.
  for (const std::string& prefix : {copyPrefix, std::string(platform::FileManager::kReplacedPrefix)}) {
    if (!files.removeTemporaryItemsIn(dirPath, prefix, error)) {
      Log(platform::LogSeverity::kError, "Error: remove bundle failed: %@", {error});
    }
  }
  const std::string temporaryPath = files.temporaryPathIn(dirPath, copyPrefix);
  auto removeTemporary = [&] {
    std::string ignored;
    if (files.fileExistsAtPath(temporaryPath)) files.removeItemAtPath(temporaryPath, ignored);
  };
  const bool signedCopy = plan.signature.has_value();
  std::unique_ptr<platform::CopyCheck> check;
  if (signedCopy) {
    // Every file is compared with the signed list from the bytes written into the copy.
    check = m_platform.trust.copyCheck(*plan.signature, temporaryPath);
  }
  const bool copied = files.copyItemFromVolume(plan.dongle->path, plan.copySource, temporaryPath, check.get(), error);
  const std::optional<std::string> difference = check ? (copied ? check->Finish() : check->Problem()) : std::nullopt;
  if (difference) {
    removeTemporary();
    RefuseBundle(plan, *difference);
    return false;
  }
  if (!copied) {
    Log(platform::LogSeverity::kError, "Error copying files: %@", {error});
    removeTemporary();
    return true;
  }
  // The record goes first and comes back only once the checked copy is in place: a stop in
  // between leaves a bundle without a record, which is copied again, never one with a
  // record that is not its own.
  if (signedCopy && !m_platform.trust.recordDigest(destPath, std::nullopt, error)) {
    Log(platform::LogSeverity::kError, "Error: %@", {error});
    removeTemporary();
    return true;
  }
  if (!files.replaceItemAtPath(destPath, temporaryPath, error)) {
    Log(platform::LogSeverity::kError, "Error: remove bundle failed: %@", {error});
    removeTemporary();
    return true;
  }
  if (signedCopy && !m_platform.trust.recordDigest(destPath, plan.signature->manifestDigest, error)) {
    Log(platform::LogSeverity::kError, "Error: %@", {error});
  }
  return true;
}

bool AppDelegate::CopyFileToWorkspace(const LaunchPlan& plan) {
  if (!plan.dongle || plan.bundleName.empty() || !plan.copy) return true;
  platform::FileManager& files = m_platform.files;
  const std::string& dirPath = plan.workspaceFolder;
  const std::string& destPath = plan.launchPath;

  auto createFolder = [&] {
    std::string error;
    if (!files.createDirectoryAtPath(dirPath, error)) {
      Log(platform::LogSeverity::kError, "Error: Create folder failed: %@", {error});
    }
  };

  if (files.fileExistsOnVolume(plan.dongle->path, plan.markerPath)) {
    // Forced refresh.
    createFolder();
  } else if (!files.fileExistsAtPath(dirPath)) {
    // First copy.
    createFolder();
  } else if (files.fileExistsAtPath(destPath)) {
    // Update check: copy only when the versions differ, in either direction.
    const std::optional<std::string> destVersion = m_platform.bundles.bundleVersion(destPath);
    const std::optional<std::string> sourceVersion =
        m_platform.bundles.bundleVersionOnVolume(plan.dongle->path, plan.versionSource);
    Log("Dest: %@, version: %@", {destPath, destVersion});
    Log("Source: %@, version: %@", {FileURL(plan.dongle->path).absoluteString(), sourceVersion});
    // A dongle bundle without a readable version counts as equal; a workspace bundle
    // without one, when the dongle's has one, counts as different so that it is mended.
    // With keys pinned an equal bundle is kept only when it was made from the list that
    // verified just now (not from before the keys, nor from another list).
    const bool equal = !sourceVersion || (destVersion && CompareVersions(*sourceVersion, *destVersion) == 0);
    if (equal && WorkspaceCopyIsSigned(plan)) return true;
  }
  // (Otherwise the folder exists and the bundle is missing: copy.)
  const bool approved = CopyBundle(plan);
  m_platform.clock.sleep(1);
  return approved;
}
