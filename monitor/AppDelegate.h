#pragma once
// The monitor: recognises a plugged-in dongle by its volume label, records the drive and
// profile behind the launch, keeps a workspace copy of the application bundle and starts
// it. All operations run on the main loop; the delegate is given every operating-system
// service through `platform::Platform`.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/DXUSBInformation.h"
#include "monitor/DriveInfo.h"
#include "monitor/LaunchPlan.h"
#include "monitor/LogFormat.h"
#include "monitor/ProfileData.h"
#include "platform/Platform.h"

class FunConfigReader;

class AppDelegate {
 public:
  using ProfileList = std::vector<std::shared_ptr<ProfileData>>;

  explicit AppDelegate(platform::Platform& platform);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // --- Start-up and profiles ---
  // Once the event loop is ready: reads nDXBundleName and the profiles, registers for the
  // volume notifications and runs the start-up check.
  void applicationDidFinishLaunching();
  // Nothing to save: the launch record and the user defaults hold everything.
  void applicationWillTerminate();
  // The full path of a file among the monitor's resources ("UI/Default/FeatureSet.dat"),
  // or none.
  std::optional<std::string> GetResourcesFilePath(const std::string& relativePath);
  // Fills the profile list with the unbroken run of enabled sections PairingWizard1, 2, ...
  void ReadFeatureSet();
  // The profile of section PairingWizard<number>; none when that section is missing or
  // not enabled; an empty profile when the feature set has no usable document. Answered
  // from the one reading of the feature set made at start-up.
  std::shared_ptr<ProfileData> GetProfile(int32_t number);

  // --- Volume arrival, matching and launch record ---
  // Looks once at the volumes mounted at start and launches for a dongle among them on
  // the first start for this user.
  void CheckFirstActivation();
  // The start-up plan for the volumes mounted now; its dongle (the last matching removable
  // volume) is recorded in m_ActivateDrive and m_ProfileIdx.
  LaunchPlan scanMountedDongle();
  // The plan for these volumes by `rule`, from this delegate's profiles and bundle settings.
  LaunchPlan PlanLaunch(LaunchRule rule, std::vector<platform::MountedVolume> volumes,
                        int32_t firstProfile = 0);
  // Whether the computer has a Wi-Fi interface (asked afresh, logged).
  bool WifiInterfaceSearch();
  void OnDongleMounted(const platform::VolumeEvent& event);
  void OnDongleUnmounted(const platform::VolumeEvent& event);
  // The login manager's view of this user changed: a dongle that waited for the session
  // to be active, and is still mounted, is handled now.
  void OnSessionChanged();
  // The dongle that waits for this user's session to become active, if any.
  const std::optional<platform::VolumeEvent>& PendingDongle() const { return m_pendingDongle; }

  // --- Workspace copy and launch ---
  // Starts the application as `plan` says, copying it first for a copy profile. Adds to the
  // plan what it finds right before the copy (kChecksBeforeLaunch) and logs each blocker.
  void LaunchScreenShare(LaunchPlan& plan);
  // Brings the plan's workspace bundle up to date from the dongle; the plan's marker file
  // forces a fresh copy. With a signature verdict in the plan, the copy is checked against
  // the signed list and a workspace bundle made from another list is copied again. False
  // when the bundle was refused (logged and alerted): then nothing may be launched.
  bool CopyFileToWorkspace(const LaunchPlan& plan);

  // --- Volume-to-USB-device probe (not used by the monitor's own flow) ---
  // The USB registry the probe asks (not owned; must outlive the delegate). Without one the
  // probe finds no device.
  void setUsbDevices(platform::UsbDevices* usbDevices) { m_pUsbDevices = usbDevices; }
  // True when a USB device carries the volume at `path`; its identity, or none when it
  // cannot be read, goes to `usbInfo` when given.
  bool getUSBInfoWithMountedVolume(const std::string& path,
                                   std::unique_ptr<DXUSBInformation>* usbInfo);
  std::unique_ptr<DXUSBInformation> GetUSBInfo(const platform::UsbDevice& device);

  // --- Properties ---
  const DriveInfo* m_ActivateDrive() const { return m_pActivateDrive.get(); }
  void setM_ActivateDrive(std::unique_ptr<DriveInfo> drive) { m_pActivateDrive = std::move(drive); }
  const ProfileList& m_listAllProfiles() const { return m_arrAllProfiles; }
  void setM_listAllProfiles(ProfileList profiles) { m_arrAllProfiles = std::move(profiles); }

  // --- The plain fields, for the program and its tests ---
  const std::optional<std::string>& DongleVolumeName() const { return m_DongleVolumeName; }
  const std::optional<std::string>& DongleBundleName() const { return m_DongleBundleName; }
  void setDongleBundleName(std::optional<std::string> name) { m_DongleBundleName = std::move(name); }
  // The folder on the dongle that holds the bundle, relative to the volume root: empty
  // (the bundle lies at the root) or beginning with "/".
  const std::optional<std::string>& PellocScreenSharePath() const { return m_PellocScreenSharePath; }
  void setPellocScreenSharePath(std::optional<std::string> path) {
    m_PellocScreenSharePath = std::move(path);
  }
  int32_t ProfileIdx() const { return m_ProfileIdx; }

 private:
  void Log(const std::string& format, std::initializer_list<LogArg> args = {});
  // A line of the given severity (an error, a warning); the text is the same either way.
  void Log(platform::LogSeverity severity, const std::string& format,
           std::initializer_list<LogArg> args = {});
  void Alert(const std::string& message);
  // The drive record of the plan's dongle.
  static std::unique_ptr<DriveInfo> DriveFor(const LaunchPlan& plan);
  // When this user's session is not the active one, logs why nothing happens and keeps the
  // plan's dongle for the session's return; true then.
  bool WaitForSession(LaunchPlan& plan);
  // Same text ignoring case; an absent text equals nothing.
  bool SameName(const std::optional<std::string>& a, const std::optional<std::string>& b);
  // Copies the plan's bundle into a temporary folder inside its workspace folder and, when
  // the copy is complete (and matches the signed list, when the plan has one), puts it in
  // place of the workspace bundle. False when the bundle was refused.
  bool CopyBundle(const LaunchPlan& plan);
  // The refusal of a bundle that is not approved: one log line and the alert.
  void RefuseBundle(const LaunchPlan& plan, const std::string& reason);
  // With a signature verdict in the plan: whether the workspace bundle was made from the
  // signed list (its recorded digest is the list's). True without a verdict.
  bool WorkspaceCopyIsSigned(const LaunchPlan& plan);

  // What the one reading of the feature set gave.
  enum class FeatureSetState { NotRead, NoDocument, ParseFailed, Parsed };
  // Where FeatureSet.dat is among the resources (none when it is not), located once.
  const std::optional<std::string>& FeatureSetPath();
  // Reads, decrypts and parses FeatureSet.dat; says in the log why there are no profiles.
  void LoadFeatureSet();

  platform::Platform& m_platform;

  std::optional<std::string> m_DongleVolumeName;
  std::optional<std::string> m_DongleBundleName;
  std::optional<std::string> m_PellocScreenSharePath = std::string();
  int32_t m_ProfileIdx = 0;
  std::unique_ptr<DriveInfo> m_pActivateDrive;
  ProfileList m_arrAllProfiles;
  FeatureSetState m_featureSetState = FeatureSetState::NotRead;
  bool m_featureSetPathKnown = false;
  std::optional<std::string> m_featureSetPath;
  std::unique_ptr<FunConfigReader> m_pFeatureSet;
  platform::UsbDevices* m_pUsbDevices = nullptr;
  std::optional<platform::VolumeEvent> m_pendingDongle;
};
