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
const char kMarkerFileName[] = "COPYFILE";

}  // namespace

std::string FolderNameForBundle(const std::string& bundleName) {
  static const std::string kSuffix = ".app";
  std::string folder = bundleName;
  for (size_t at = folder.find(kSuffix); at != std::string::npos; at = folder.find(kSuffix, at)) {
    folder.erase(at, kSuffix.size());
  }
  return folder;
}

AppDelegate::AppDelegate(platform::Platform& platform) : m_platform(platform) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::Log(const std::string& format, std::initializer_list<LogArg> args) {
  m_platform.log.NSLog(FormatLogLine(format, args));
}

void AppDelegate::Alert(const std::string& message) { m_platform.ui.runModalAlert(message, "Ok"); }

bool AppDelegate::SameName(const std::optional<std::string>& a,
                           const std::optional<std::string>& b) {
  // A volume without a readable name must not pass for every label.
  if (!a || !b) return false;
  return m_platform.text.caseInsensitiveEqual(*a, *b);
}

bool AppDelegate::LabelMatches(const ProfileData& profile,
                               const std::optional<std::string>& volumeName) {
  return ProfileAcceptsVolume(profile, volumeName, [this](const std::string& a, const std::string& b) {
    return m_platform.text.caseInsensitiveEqual(a, b);
  });
}

// --- Start-up check -------------------------------------------------------------------

void AppDelegate::CheckFirstActivation() {
  if (!scanMountedDongle()) return;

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

  if (!WifiInterfaceSearch()) {
    Alert(kNoWifiAlert);
    return;
  }
  if (!m_pActivateDrive) return;

  const std::string recordPath =
      m_platform.paths.userPreferencesDirectory() + "/" + kLaunchRecordFileName;
  platform::PropertyDictionary record;
  record[kActivationDriveKey] = m_pActivateDrive->driveUrl.path();
  record[kActivationProfileNoKey] = std::to_string(m_ProfileIdx);
  // A failed write does not stop the launch.
  m_platform.propertyLists.writeToFile(record, recordPath);

  Log("Ready to launch Tavelo");
  LaunchScreenShare();
}

bool AppDelegate::scanMountedDongle() {
  for (const platform::MountedVolume& volume : m_platform.volumes.mountedVolumes()) {
    if (!volume.name || !volume.totalCapacity || !volume.isRemovable || !*volume.isRemovable) {
      continue;
    }
    // Every match replaces the previous one: the last matching volume wins.
    for (size_t k = 0; k < m_arrAllProfiles.size(); ++k) {
      const auto& profile = m_arrAllProfiles[k];
      if (!LabelMatches(*profile, volume.name)) continue;
      auto drive = std::make_unique<DriveInfo>();
      drive->pdData = profile;
      drive->driveUrl = FileURL(volume.path);
      drive->activation = true;
      m_pActivateDrive = std::move(drive);
      m_ProfileIdx = static_cast<int32_t>(k);
    }
  }
  return true;
}

bool AppDelegate::WifiInterfaceSearch() {
  if (m_platform.wifi.hasInterface()) {
    Log("Found WIFI interface");
    return true;
  }
  Log("No WIFI interface");
  return false;
}

// --- Volume notifications -------------------------------------------------------------

void AppDelegate::OnDongleMounted(const platform::VolumeEvent& event) {
  Log("Device arrival- volumeName: %@, volumeURL: %@, DongleVolumeName: %@",
      {event.name, event.path, m_DongleVolumeName});
  // While the dongle that launched the application is mounted, other volumes are ignored.
  if (m_DongleVolumeName && !SameName(m_DongleVolumeName, event.name)) return;

  Log("Start checking process");
  for (size_t k = 0; k < m_arrAllProfiles.size(); ++k) {
    const auto& profile = m_arrAllProfiles[k];
    Log("dataProfile.CheckUsbLabel = %d", {profile->CheckUsbLabel()});
    Log("dataProfile.LabelName = %@", {profile->LabelName()});
    if (!LabelMatches(*profile, event.name)) continue;
    Log("Check result- LabelPass: %d, VidPidPass: %d", {1, 1});

    if (!WifiInterfaceSearch()) {
      Alert(kNoWifiAlert);
      continue;
    }
    m_ProfileIdx = static_cast<int32_t>(k);
    m_DongleVolumeName = event.name;
    auto drive = std::make_unique<DriveInfo>();
    drive->pdData = profile;
    drive->driveUrl = FileURL(event.path);
    drive->activation = true;
    m_pActivateDrive = std::move(drive);

    platform::UserDefaults& defaults = m_platform.defaults;
    defaults.setValue(event.path, kActivationDriveKey);
    defaults.setInteger(static_cast<int64_t>(k), kActivationProfileNoKey);
    defaults.synchronize();

    Log("Ready to launch Tavelo");
    LaunchScreenShare();
    m_pActivateDrive.reset();
    return;
  }
}

void AppDelegate::OnDongleUnmounted(const platform::VolumeEvent& event) {
  Log("Unmouted arrival- volumeName: %@, DongleVolumeName: %@", {event.name, m_DongleVolumeName});
  if (m_DongleVolumeName && SameName(m_DongleVolumeName, event.name)) {
    m_DongleVolumeName.reset();
  }
}

// --- Copy and launch --------------------------------------------------------------------

std::optional<platform::RunningApplication> AppDelegate::RunningInstance(const std::string& bundleName) {
  return m_platform.workspace.runningInstance(bundleName);
}

void AppDelegate::LaunchScreenShare() {
  if (!m_pActivateDrive || !m_pActivateDrive->pdData) return;
  if (!m_DongleBundleName || m_DongleBundleName->empty()) {
    Log("Error: the monitor's Info.plist has no nDXBundleName: nothing is copied or launched");
    return;
  }
  const std::string& bundleName = *m_DongleBundleName;
  if (auto running = RunningInstance(bundleName)) {
    // Without this line the log would stop at "Ready to launch Tavelo" with no word why.
    Log("Tavelo already running- path: %@, pid: %d", {running->executable, running->processIdentifier});
    return;
  }

  const std::string folderName = FolderNameForBundle(bundleName);
  std::string destPath;
  if (m_pActivateDrive->pdData->CopyFile()) {
    Log("Copy file");
    const std::string markerPath = m_pActivateDrive->driveUrl.path() + "/" + kMarkerFileName;
    Log("copyFile: %@", {markerPath});
    const std::string supportDirectory = m_platform.paths.applicationSupportDirectory();
    const std::string dirPath = supportDirectory + "/" + folderName;
    destPath = dirPath + "/" + bundleName;
    CopyFileToWorkspace(markerPath, dirPath, destPath);
    Log("Tavelo destPath: %@", {destPath});
  } else {
    Log("no necessary to copy file");
    const std::string applicationsDirectory = m_platform.paths.applicationsDirectory();
    Log("appSupportDirectory: %@", {applicationsDirectory});
    destPath = applicationsDirectory + "/" + folderName + "/" + bundleName;
    if (!m_platform.files.fileExistsAtPath(destPath)) {
      Log("Error: dest files: %@", {std::nullopt});
    }
    Log("Tavelo destPath: %@", {destPath});
  }

  Log("Send msg to Tavelo:%@", {kLaunchArgument});
  if (!m_platform.workspace.launchApplication(destPath, {kLaunchArgument})) {
    Alert(kLaunchFailedAlert);
  }
}

void AppDelegate::CopyBundle(const std::string& source, const std::string& dirPath,
                             const std::string& destPath) {
  // The copy goes to a temporary folder beside the bundle and replaces the bundle only
  // when it is complete, so a dongle pulled out mid-copy leaves the old bundle working.
  platform::FileManager& files = m_platform.files;
  const std::string bundleName = destPath.substr(destPath.find_last_of('/') + 1);
  const std::string copyPrefix = "." + bundleName + ".copy-";
  std::string error;
  // A copy or replacement killed half-way leaves its temporary folder; only those go.
  for (const std::string& prefix : {copyPrefix, std::string(platform::FileManager::kReplacedPrefix)}) {
    if (!files.removeTemporaryItemsIn(dirPath, prefix, error)) {
      Log("Error: remove bundle failed: %@", {error});
    }
  }
  const std::string temporaryPath = files.temporaryPathIn(dirPath, copyPrefix);
  if (!files.copyItemAtPath(source, temporaryPath, error)) {
    Log("Error copying files: %@", {error});
    std::string ignored;
    if (files.fileExistsAtPath(temporaryPath)) files.removeItemAtPath(temporaryPath, ignored);
    return;
  }
  if (!files.replaceItemAtPath(destPath, temporaryPath, error)) {
    Log("Error: remove bundle failed: %@", {error});
    std::string ignored;
    if (files.fileExistsAtPath(temporaryPath)) files.removeItemAtPath(temporaryPath, ignored);
  }
}

void AppDelegate::CopyFileToWorkspace(const std::string& markerPath, const std::string& dirPath,
                                      const std::string& destPath) {
  if (!m_pActivateDrive || !m_DongleBundleName) return;
  platform::FileManager& files = m_platform.files;
  const std::string drivePath = m_pActivateDrive->driveUrl.path();
  const std::string folderOnDongle = m_PellocScreenSharePath.value_or(std::string());
  const std::string& bundleName = *m_DongleBundleName;
  const std::string copySource = drivePath + folderOnDongle + "/" + bundleName;
  const std::string versionSource = drivePath + "/" + folderOnDongle + "/" + bundleName;

  auto createFolder = [&] {
    std::string error;
    if (!files.createDirectoryAtPath(dirPath, error)) {
      Log("Error: Create folder failed: %@", {error});
    }
  };

  if (files.fileExistsAtPath(markerPath)) {
    // Forced refresh.
    createFolder();
  } else if (!files.fileExistsAtPath(dirPath)) {
    // First copy.
    createFolder();
  } else if (files.fileExistsAtPath(destPath)) {
    // Update check: copy only when the versions differ, in either direction.
    const std::optional<std::string> destVersion = m_platform.bundles.bundleVersion(destPath);
    const std::optional<std::string> sourceVersion =
        m_platform.bundles.bundleVersion(versionSource);
    Log("Dest: %@, version: %@", {destPath, destVersion});
    Log("Source: %@, version: %@", {m_pActivateDrive->driveUrl.absoluteString(), sourceVersion});
    // A dongle bundle without a readable version counts as equal; a workspace bundle
    // without one, when the dongle's has one, counts as different so that it is mended.
    if (!sourceVersion) return;
    if (destVersion && CompareVersions(*sourceVersion, *destVersion) == 0) return;
  }
  // (Otherwise the folder exists and the bundle is missing: copy.)
  CopyBundle(copySource, dirPath, destPath);
  m_platform.clock.sleep(1);
}
