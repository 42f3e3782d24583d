#pragma once
// The launch decision, made once: which volume, which profile, copy or not, from where to
// where, and what stops the launch. `MakeLaunchPlan` is the only place that decides; the
// mount handler, the start-up scan and `dongle-monitor --check` all take its plan, and the
// copy and the launch read their paths from it, so what the check reports is what the
// monitor does.
//
// Adding a reason that stops a launch: a `LaunchBlocker` value, its two texts in
// `DescribeLaunchBlocker`, the severity of its log line in `LaunchBlockerSeverity`, and its
// test in `CheckLaunchBlockers` under the `LaunchCheck` stage at which it can be told (a bit
// of its own when it costs a look at the disk or the system). Nothing else needs to know: the monitor logs the log text of every blocker and
// does not copy or launch, the check lists the report texts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/ProfileData.h"
#include "monitor/ProfileList.h"
#include "platform/Platform.h"

// Which volume and which profile the plan takes.
enum class LaunchRule {
  // The volumes mounted at start-up: only removable volumes whose name and capacity could
  // be read are dongles; every match replaces the previous one, so the last accepting
  // profile of the last such volume (in the platform's order) is taken.
  kStartUpScan,
  // One volume that has just been mounted, whatever its removability: its first accepting
  // profile in list order, from `LaunchInputs::firstProfile` on.
  kMountEvent,
};

// Why a launch does not happen, in the order the check lists them.
enum class LaunchBlocker {
  kNoBundleName,      // the monitor's Info.plist names no application bundle
  kNoProfiles,        // the feature set gave no profiles
  kNoDongle,          // no volume that the rule takes is accepted by a profile
  kNoWifi,            // no Wi-Fi interface: the monitor alerts instead of launching
  kAlreadyRunning,    // the application runs already
  kNoBundleOnDongle,  // copy profile: neither the dongle nor the workspace holds the bundle
  kNoInstalledBundle, // installed profile: the Applications folder lacks the bundle
  kOtherUsersVolume,  // the only volumes a profile accepts were mounted for another user
  kSessionInactive,   // this user's session is not the active one on the dongle's seat
  kNotApproved,       // copy profile, keys pinned: the dongle's bundle is not signed by one
};

// The checks `CheckLaunchBlockers` runs, by when they can be told.
enum LaunchCheck : unsigned {
  // What the plan itself shows (bundle name, profiles, a dongle); run by MakeLaunchPlan.
  kCheckChoice = 1u << 0,
  // Right before the copy: the running applications.
  kCheckRunning = 1u << 1,
  // The check only: the monitor asks at its own step and alerts.
  kCheckWifi = 1u << 2,
  // The check only: the monitor tries the launch and alerts when it fails.
  kCheckBundleFiles = 1u << 3,
  // Right before the copy: with keys pinned, the signature of the dongle's bundle.
  kCheckSignature = 1u << 4,
  // Whether this user is at the dongle's seat (the login manager's state files).
  kCheckSession = 1u << 5,
  // What the monitor itself looks at right before it copies and launches.
  kChecksBeforeLaunch = kCheckRunning | kCheckSignature | kCheckSession,
  kChecksForReport = kCheckChoice | kCheckRunning | kCheckWifi | kCheckBundleFiles | kCheckSignature | kCheckSession,
};

// One mounted volume as the plan saw it.
struct PlannedVolume {
  platform::MountedVolume volume;
  // Positions (from 0) of the profiles that accept the volume, in list order.
  std::vector<int32_t> acceptedBy;
  // Whether the rule takes this volume for a dongle at all.
  bool candidate = false;
  // The user the desktop mounted it for, when that is another user: then it is never a
  // candidate. Asked only of volumes that a profile accepts.
  std::optional<std::string> otherUser;
};

struct LaunchPlan {
  LaunchRule rule = LaunchRule::kMountEvent;
  // Every volume looked at, in the platform's order.
  std::vector<PlannedVolume> volumes;

  // The choice; `dongle` is none when no volume is taken.
  std::optional<platform::MountedVolume> dongle;
  int32_t profileIdx = 0;
  std::shared_ptr<ProfileData> profile;

  // How many profiles there were to choose from.
  size_t profileCount = 0;
  // The application bundle's file name (nDXBundleName); empty when there is none.
  std::string bundleName;
  // Copy step (`copy` true): the marker that forces a fresh copy, the bundle on the dongle
  // as the copy and as the version check name it, the workspace folder. The bundle launched
  // is then the workspace bundle.
  bool copy = false;
  std::string markerPath;
  std::string copySource;
  std::string versionSource;
  std::string workspaceFolder;
  // The folder the bundle's own folder lies in: the workspace (Application Support) when
  // copying, else the Applications folder.
  std::string bundlesDirectory;
  // Launch step: the bundle started (the workspace or the installed bundle).
  std::string launchPath;

  // What stops the launch, filled only by CheckLaunchBlockers, with what it found.
  std::vector<LaunchBlocker> blockers;
  std::optional<bool> haveWifi;
  std::optional<platform::RunningApplication> running;
  std::optional<bool> haveCopySource;
  std::optional<bool> haveLaunchBundle;
  // Copy profile with keys pinned (or the administrator's settings in doubt): the verdict on
  // the signature of `copySource`. An accepted one carries the signed list that the copy is
  // checked against; the workspace copy is started only when it was made from that list.
  std::optional<platform::SignatureCheck> signature;
  std::optional<platform::SessionState> session;

  // The seat the session is asked about: the dongle's (none: it is attached to no seat);
  // without a dongle the default seat, where a stick plugged in would be.
  std::optional<std::string> SessionSeat() const;
  // A volume was taken and nothing found so far stops the launch.
  bool Launches() const { return dongle.has_value() && blockers.empty(); }
  bool Blocked(LaunchBlocker blocker) const;
};

// The name of the folder that holds the bundle, in the workspace and under Applications:
// the bundle name with every ".app" removed, wherever it stands (Tavelo.app -> Tavelo,
// X.apple.app -> Xle), as those folders have always been named. Not the application's
// display name, which loses one trailing ".app" only.
std::string RemoveEveryDotApp(const std::string& bundleName);

// Where the profiles in `profiles` launch the bundle `bundleName` from, the first
// profile's first, each once (see MakeLaunchPlan): what the platform may get ready for.
std::vector<std::string> LikelyLaunchPaths(const std::string& bundleName, const ProfileList& profiles,
                                           platform::Platform& platform);

// What the plan is made from besides the platform.
struct LaunchInputs {
  LaunchRule rule = LaunchRule::kMountEvent;
  const ProfileList* profiles = nullptr;
  std::vector<platform::MountedVolume> volumes;
  std::optional<std::string> bundleName;
  // The folder on the dongle that holds the bundle: empty, or beginning with "/".
  std::string folderOnDongle;
  // kMountEvent: the profiles before this position are passed over (the monitor moves on
  // to the next accepting profile when the Wi-Fi test fails for one).
  int32_t firstProfile = 0;
};

// The plan for these inputs, with the kCheckChoice blockers. Cheap: no file or system is
// looked at beyond the platform's folder names, and those only once a volume is taken.
LaunchPlan MakeLaunchPlan(const LaunchInputs& inputs, platform::Platform& platform);

// Adds to `plan.blockers` what the `checks` find (each blocker once).
void CheckLaunchBlockers(LaunchPlan& plan, platform::Platform& platform, unsigned checks);

// What `--check` reports on, in text or JSON: the start-up scan's plan over the volumes
// mounted now, with every blocker a report shows.
LaunchPlan MakeReportPlan(const ProfileList& profiles, const std::optional<std::string>& bundleName,
                          platform::Platform& platform);

// For a report: the verdict on the signature of the bundle each accepted volume of the plan
// carries, under `settings` (none asked when they require nothing or the plan names no
// bundle). `verdict` is none where the volume's profile starts the installed application.
struct ReportedSignature {
  std::string bundlePath;
  std::optional<platform::SignatureCheck> verdict;
};
std::vector<ReportedSignature> ReportSignatures(const LaunchPlan& plan, const ProfileList& profiles,
                                                platform::Platform& platform,
                                                const platform::TrustSettings& settings);

// The signature verdict on the bundle at `bundlePath` of the dongle mounted at `volume`, when
// the administrator's settings require one: none when no keys are pinned (nothing is
// required), else the platform's verdict.
std::optional<platform::SignatureCheck> RequiredSignatureVerdict(platform::Platform& platform,
                                                                 const std::string& volume,
                                                                 const std::string& bundlePath);

// The texts of a blocker: the monitor's log line, or the check's report line.
enum class BlockerText { kLogLine, kReportLine };
std::string DescribeLaunchBlocker(const LaunchPlan& plan, LaunchBlocker blocker, BlockerText form);
// The severity of the blocker's log line.
platform::LogSeverity LaunchBlockerSeverity(LaunchBlocker blocker);
