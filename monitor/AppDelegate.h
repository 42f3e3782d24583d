#pragma once
// The monitor: recognises a plugged-in dongle by its volume label and hands it to the
// launch. It holds the monitor's state (the bundle settings, the profiles, the dongle that
// launched) and runs the start-up and the volume events; the jobs along the way have owners
// of their own: the profiles `FeatureSetProfiles`, the records `LaunchRecord`, the wait for
// the session `SessionWait`, the copy and the launch `ApplicationLauncher` (with
// `WorkspaceCopy`). All operations run on the main loop; the delegate is given every
// operating-system service through `platform::Platform`.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/ApplicationLauncher.h"
#include "monitor/DriveInfo.h"
#include "monitor/FeatureSetProfiles.h"
#include "monitor/LaunchPlan.h"
#include "monitor/LaunchRecord.h"
#include "monitor/LogFormat.h"
#include "monitor/ProfileData.h"
#include "monitor/SessionWait.h"
#include "platform/Platform.h"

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
  // volume) is recorded in m_ActivateDrive and m_ProfileIdx, the drive the start-up
  // launch record names.
  LaunchPlan scanMountedDongle();
  // The plan for these volumes by `rule`, from this delegate's profiles and bundle settings.
  LaunchPlan PlanLaunch(LaunchRule rule, std::vector<platform::MountedVolume> volumes,
                        int32_t firstProfile = 0);
  // Whether the computer has a Wi-Fi interface (asked afresh, logged with the plan's dongle).
  bool WifiInterfaceSearch(const LaunchPlan* plan = nullptr);
  void OnDongleMounted(const platform::VolumeEvent& event);
  void OnDongleUnmounted(const platform::VolumeEvent& event);
  // The login manager's view of this user changed: a dongle that waited for the session
  // to be active, and is still mounted, is handled now.
  void OnSessionChanged();
  // The dongle that waits for this user's session to become active, if any.
  const std::optional<platform::VolumeEvent>& PendingDongle() const { return m_sessionWait.Pending(); }

  // --- Launch ---
  // Starts the application as `plan` says (ApplicationLauncher); a launch that finds the
  // session inactive keeps the dongle for the session's return.
  void LaunchScreenShare(LaunchPlan& plan);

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
  // Same text ignoring case; an absent text equals nothing.
  bool SameName(const std::optional<std::string>& a, const std::optional<std::string>& b);
  // The drive record of the plan's dongle.
  static std::unique_ptr<DriveInfo> DriveFor(const LaunchPlan& plan);

  platform::Platform& m_platform;
  FeatureSetProfiles m_featureSet;
  LaunchRecord m_launchRecord;
  SessionWait m_sessionWait;
  ApplicationLauncher m_launcher;

  std::optional<std::string> m_DongleVolumeName;
  std::optional<std::string> m_DongleBundleName;
  std::optional<std::string> m_PellocScreenSharePath = std::string();
  int32_t m_ProfileIdx = 0;
  std::unique_ptr<DriveInfo> m_pActivateDrive;
  ProfileList m_arrAllProfiles;
};
