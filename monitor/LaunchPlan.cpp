#include "monitor/LaunchPlan.h"

#include <algorithm>

#include "monitor/LogFormat.h"
#include "monitor/MonitorBundle.h"
#include "monitor/MonitorTexts.h"

namespace {

const char kMarkerFileName[] = "COPYFILE";

// The volumes with the profiles that accept each, and whether the rule takes it at all.
std::vector<PlannedVolume> MatchVolumes(const LaunchInputs& inputs, platform::Platform& platform) {
  const auto sameText = [&platform](const std::string& a, const std::string& b) {
    return platform.text.caseInsensitiveEqual(a, b);
  };
  std::vector<PlannedVolume> planned;
  planned.reserve(inputs.volumes.size());
  for (const platform::MountedVolume& volume : inputs.volumes) {
    PlannedVolume entry{volume, {}, true, std::nullopt};
    if (inputs.rule == LaunchRule::kStartUpScan) {
      // A volume whose name, capacity or removability is not known is no dongle.
      entry.candidate = volume.name && volume.totalCapacity && volume.isRemovable.value_or(false);
    }
    // Without a profile list `acceptedBy` stays empty for each volume, so Choose finds nothing and
    // MakeLaunchPlan never dereferences the null list.
    if (inputs.profiles != nullptr) {
      const ProfileList& profiles = *inputs.profiles;
      for (size_t k = 0; k < profiles.size(); ++k) {
        if (ProfileAcceptsVolume(*profiles[k], volume.name, sameText)) {
          entry.acceptedBy.push_back(static_cast<int32_t>(k));
        }
      }
    }
    // Another user's stick is that user's dongle, not this one's (every user's monitor sees
    // every mount). Asked only where it matters: a volume some profile accepts.
    if (!entry.acceptedBy.empty()) {
      entry.otherUser = platform.volumes.otherUserOf(volume.path);
      if (entry.otherUser) entry.candidate = false;
    }
    planned.push_back(std::move(entry));
  }
  return planned;
}

// The taken volume and profile position, by the rule.
std::optional<std::pair<size_t, int32_t>> Choose(const LaunchInputs& inputs,
                                                 const std::vector<PlannedVolume>& volumes) {
  if (inputs.rule == LaunchRule::kStartUpScan) {
    // Every match replaces the previous one: the last profile of the last volume.
    for (size_t v = volumes.size(); v-- > 0;) {
      if (volumes[v].candidate && !volumes[v].acceptedBy.empty()) {
        // Positions were added in list order, so back() is the last accepting profile: {0, 2}
        // gives 2.
        return std::make_pair(v, volumes[v].acceptedBy.back());
      }
    }
    return std::nullopt;
  }
  for (size_t v = 0; v < volumes.size(); ++v) {
    for (const int32_t k : volumes[v].acceptedBy) {
      // With `acceptedBy` {0, 2}, a `firstProfile` of 0 takes position 0, of 1 takes position 2,
      // and of 3 leaves the volume without a match.
      if (k >= inputs.firstProfile) return std::make_pair(v, k);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string RemoveEveryDotApp(const std::string& bundleName) {
  static const std::string kSuffix = ".app";
  std::string folder = bundleName;
  for (size_t at = folder.find(kSuffix); at != std::string::npos; at = folder.find(kSuffix, at)) {
    folder.erase(at, kSuffix.size());
  }
  return folder;
}

LaunchPlan MakeReportPlan(const ProfileList& profiles, const std::optional<std::string>& bundleName,
                          platform::Platform& platform) {
  LaunchInputs inputs;
  inputs.rule = LaunchRule::kStartUpScan;
  inputs.profiles = &profiles;
  inputs.volumes = platform.volumes.mountedVolumes();
  inputs.bundleName = bundleName;
  LaunchPlan plan = MakeLaunchPlan(inputs, platform);
  CheckLaunchBlockers(plan, platform, kChecksForReport);
  return plan;
}

std::vector<ReportedSignature> ReportSignatures(const LaunchPlan& plan, const ProfileList& profiles,
                                                platform::Platform& platform,
                                                const platform::TrustSettings& settings) {
  std::vector<ReportedSignature> reported;
  if (!settings.Enforced() || plan.bundleName.empty()) return reported;
  for (const PlannedVolume& planned : plan.volumes) {
    if (planned.acceptedBy.empty()) continue;
    const auto& profile = profiles[static_cast<size_t>(planned.acceptedBy.front())];
    ReportedSignature entry{planned.volume.path + "/" + plan.bundleName, std::nullopt};
    if (profile->CopyFile()) entry.verdict = platform.trust.checkSignatureOnVolume(planned.volume.path, entry.bundlePath, settings);
    reported.push_back(std::move(entry));
  }
  return reported;
}

std::optional<std::string> LaunchPlan::SessionSeat() const {
  return dongle ? dongle->seat : std::optional<std::string>(platform::kDefaultSeat);
}

bool LaunchPlan::Blocked(LaunchBlocker blocker) const {
  return std::find(blockers.begin(), blockers.end(), blocker) != blockers.end();
}

std::vector<std::string> LikelyLaunchPaths(const std::string& bundleName, const ProfileList& profiles,
                                           platform::Platform& platform) {
  std::vector<std::string> paths;
  if (bundleName.empty()) return paths;
  const std::string folder = RemoveEveryDotApp(bundleName);
  for (const auto& profile : profiles) {
    if (!profile) continue;
    const std::string path = (profile->CopyFile() ? platform.paths.applicationSupportDirectory()
                                                  : platform.paths.applicationsDirectory()) +
                             "/" + folder + "/" + bundleName;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
  }
  return paths;
}

LaunchPlan MakeLaunchPlan(const LaunchInputs& inputs, platform::Platform& platform) {
  LaunchPlan plan;
  plan.rule = inputs.rule;
  plan.bundleName = inputs.bundleName.value_or(std::string());
  plan.profileCount = inputs.profiles != nullptr ? inputs.profiles->size() : 0;
  plan.volumes = MatchVolumes(inputs, platform);

  if (const auto chosen = Choose(inputs, plan.volumes)) {
    plan.dongle = plan.volumes[chosen->first].volume;
    plan.profileIdx = chosen->second;
    plan.profile = (*inputs.profiles)[static_cast<size_t>(chosen->second)];
    plan.copy = plan.profile->CopyFile();

    // D the mount point, P the folder on the dongle, B the bundle, F its folder name.
    const std::string& drive = plan.dongle->path;
    const std::string& folderOnDongle = inputs.folderOnDongle;
    const std::string& bundle = plan.bundleName;
    const std::string folder = RemoveEveryDotApp(bundle);
    if (plan.copy) {
      plan.markerPath = drive + "/" + kMarkerFileName;
      // The version check puts a "/" between D and P, the copy does not; both name the same
      // bundle while P is empty or begins with "/".
      plan.copySource = drive + folderOnDongle + "/" + bundle;
      plan.versionSource = drive + "/" + folderOnDongle + "/" + bundle;
      plan.bundlesDirectory = platform.paths.applicationSupportDirectory();
      plan.workspaceFolder = plan.bundlesDirectory + "/" + folder;
      plan.launchPath = plan.workspaceFolder + "/" + bundle;
    } else {
      plan.bundlesDirectory = platform.paths.applicationsDirectory();
      plan.launchPath = plan.bundlesDirectory + "/" + folder + "/" + bundle;
    }
  }

  CheckLaunchBlockers(plan, platform, kCheckChoice);
  return plan;
}

std::optional<platform::SignatureCheck> RequiredSignatureVerdict(platform::Platform& platform,
                                                                 const std::string& volume,
                                                                 const std::string& bundlePath) {
  const platform::TrustSettings settings = platform.trust.settings();
  if (!settings.Enforced()) return std::nullopt;
  return platform.trust.checkSignatureOnVolume(volume, bundlePath, settings);
}

void CheckLaunchBlockers(LaunchPlan& plan, platform::Platform& platform, unsigned checks) {
  const auto add = [&plan](LaunchBlocker blocker) {
    if (!plan.Blocked(blocker)) plan.blockers.push_back(blocker);
  };
  const bool haveBundleName = !plan.bundleName.empty();

  if (checks & kCheckChoice) {
    if (!haveBundleName) add(LaunchBlocker::kNoBundleName);
    if (plan.profileCount == 0) add(LaunchBlocker::kNoProfiles);
    if (!plan.dongle) {
      const bool othersOnly = std::any_of(plan.volumes.begin(), plan.volumes.end(),
                                          [](const PlannedVolume& v) { return v.otherUser.has_value(); });
      add(othersOnly ? LaunchBlocker::kOtherUsersVolume : LaunchBlocker::kNoDongle);
    }
  }
  if (checks & kCheckSession) {
    // Not into a screen nobody is looking at, nor for a user who is not at the dongle's
    // seat. Without a login manager: as before.
    plan.session = platform.session.State(plan.SessionSeat());
    if (*plan.session == platform::SessionState::Inactive) add(LaunchBlocker::kSessionInactive);
  }
  if (checks & kCheckWifi) {
    plan.haveWifi = platform.wifi.hasInterface();
    if (!*plan.haveWifi) add(LaunchBlocker::kNoWifi);
  }
  if ((checks & kCheckRunning) && haveBundleName) {
    plan.running = platform.workspace.runningInstance(plan.bundleName);
    if (plan.running) add(LaunchBlocker::kAlreadyRunning);
  }
  if ((checks & kCheckBundleFiles) && haveBundleName && plan.dongle) {
    plan.haveLaunchBundle = platform.files.fileExistsAtPath(plan.launchPath);
    if (plan.copy) {
      plan.haveCopySource = platform.files.fileExistsOnVolume(plan.dongle->path, plan.copySource);
      if (!*plan.haveCopySource && !*plan.haveLaunchBundle) add(LaunchBlocker::kNoBundleOnDongle);
    } else if (!*plan.haveLaunchBundle) {
      add(LaunchBlocker::kNoInstalledBundle);
    }
  }
  // Only copy profiles run code from a dongle; the others start what is installed.
  if ((checks & kCheckSignature) && haveBundleName && plan.dongle && plan.copy) {
    plan.signature = RequiredSignatureVerdict(platform, plan.dongle->path, plan.copySource);
    if (plan.signature && !plan.signature->accepted) add(LaunchBlocker::kNotApproved);
  }
}

platform::LogSeverity LaunchBlockerSeverity(LaunchBlocker blocker) {
  switch (blocker) {
    case LaunchBlocker::kNoWifi:
    case LaunchBlocker::kNotApproved:
      return platform::LogSeverity::kWarning;
    case LaunchBlocker::kNoDongle:
    case LaunchBlocker::kAlreadyRunning:
    case LaunchBlocker::kOtherUsersVolume:
    case LaunchBlocker::kSessionInactive:
      return platform::LogSeverity::kInfo;
    // These are listed instead of left to a default, so a compiler that warns about unhandled
    // enumerators can point to a new blocker. They leave the switch and get the error severity
    // below.
    case LaunchBlocker::kNoBundleName:
    case LaunchBlocker::kNoProfiles:
    case LaunchBlocker::kNoBundleOnDongle:
    case LaunchBlocker::kNoInstalledBundle:
      break;
  }
  return platform::LogSeverity::kError;
}

std::string DescribeLaunchBlocker(const LaunchPlan& plan, LaunchBlocker blocker, BlockerText form) {
  const bool log = form == BlockerText::kLogLine;
  switch (blocker) {
    case LaunchBlocker::kNoBundleName:
      return log ? FormatLogLine("Error: the monitor's Info.plist has no %@: nothing is copied or launched",
                                 {kBundleNameKey})
                 : FormatLogLine("the monitor's Info.plist has no %@", {kBundleNameKey});
    case LaunchBlocker::kNoProfiles:
      return log ? "Error: no dongle profiles: nothing is launched" : "no dongle profiles";
    case LaunchBlocker::kNoDongle:
      return log ? "No dongle: no volume is accepted by a profile"
                 : "no mounted removable volume is accepted by a profile";
    case LaunchBlocker::kNoWifi:
      return log ? texts::kNoWifiLine : "no Wi-Fi interface (the monitor alerts instead of launching)";
    case LaunchBlocker::kAlreadyRunning:
      if (log) {
        // Without this line the log would stop at "Ready to launch Tavelo" with no word why.
        return FormatLogLine(texts::kAlreadyRunningLine,
                             {plan.running ? plan.running->executable : std::string(),
                              plan.running ? plan.running->processIdentifier : int64_t{0}});
      }
      return plan.bundleName + " is already running";
    case LaunchBlocker::kNoBundleOnDongle:
      return (log ? "Error: " : "") + ("the dongle holds no " + plan.bundleName);
    case LaunchBlocker::kNoInstalledBundle:
      return (log ? "Error: " : "") + (plan.launchPath + " is missing");
    case LaunchBlocker::kOtherUsersVolume: {
      std::string users;
      for (const PlannedVolume& v : plan.volumes) {
        if (v.otherUser) users += (users.empty() ? "" : ", ") + *v.otherUser;
      }
      return log ? "No dongle of this user: the volumes a profile accepts were mounted for " + users
                 : "the volumes a profile accepts were mounted for another user (" + users + ")";
    }
    case LaunchBlocker::kSessionInactive:
      return log ? texts::kSessionInactiveLine : "this user's session is not the active one on the dongle's seat (launched when it is)";
    case LaunchBlocker::kNotApproved: {
      const std::string reason = plan.signature ? plan.signature->reason : std::string();
      return log ? FormatLogLine(texts::kRefusedLine, {plan.copySource, reason})
                 : "not approved by the administrator: " + reason;
    }
  }
  return {};
}
