#include "monitor/MonitorCheck.h"

#include <optional>
#include <ostream>
#include <vector>

#include "common/FeatureSetKey.h"
#include "log/PrintableText.h"
#include "monitor/FeatureSetLoader.h"
#include "monitor/LaunchPlan.h"
#include "monitor/MonitorBundle.h"
#include "monitor/ProfileList.h"
#include "platform/trust/KeyFiles.h"

namespace {

// Reads the profiles the way the monitor does at start-up, but without its error alert.
ProfileList ReadProfiles(platform::MainBundle& bundle, std::ostream& out) {
  const std::optional<std::string> path = FeatureSetPath(bundle);
  if (!path) {
    out << "Feature set: none (Resources/" << kFeatureSetResource << " is missing): no profiles\n";
    return {};
  }
  out << "Feature set: " << *path << "\n";
  const LoadedFeatureSet loaded = LoadFeatureSet(bundle, path);
  switch (loaded.problem) {
    case FeatureSetProblem::kNone:
      return ReadProfileList(*loaded.reader);
    case FeatureSetProblem::kNoResource:
      break;
    case FeatureSetProblem::kUnusableKey:
      out << "  the Info.plist key " << FeatureSetKey::kInfoPlistKey << " is not usable (" << loaded.detail
          << "): no profiles\n";
      break;
    case FeatureSetProblem::kUnreadable:
      out << "  cannot be read (" << loaded.detail << "): no profiles\n";
      break;
    case FeatureSetProblem::kNoDocument:
      out << "  holds no document (" << loaded.detail << "): no profiles\n";
      break;
    case FeatureSetProblem::kNoParse:
      out << "  its document does not parse (the monitor shows \"XML format error\"): no profiles\n";
      break;
  }
  return {};
}

// Names and paths come from the devices: escaped as the log escapes them, so that a label
// can neither drive the terminal nor forge or reorder a line of the report.
std::string Printable(const std::string& text) { return talk_base::PrintableText(text); }

// An empty optional stays a third answer, so that the report does not say "no" where the platform
// could not tell.
std::string YesNoUnknown(const std::optional<bool>& value) {
  if (!value) return "unknown";
  return *value ? "yes" : "no";
}

// Prints one line for each volume of the plan, including those that no profile accepts. For the
// owner note the plan's own answer comes first; the volume service is asked only when the plan has
// none.
void WriteVolumes(const LaunchPlan& plan, platform::MountedVolumes& volumes, std::ostream& out) {
  out << "Mounted volumes:\n";
  for (const PlannedVolume& planned : plan.volumes) {
    const platform::MountedVolume& volume = planned.volume;
    out << "  " << Printable(volume.path) << "\tlabel ";
    if (volume.name) {
      out << "\"" << Printable(*volume.name) << "\"";
    } else {
      // The platform names removable volumes only: no other can be a dongle.
      out << "not read";
    }
    if (auto source = volumes.labelSource(volume.path)) out << " (" << *source << ")";
    out << "\tremovable: " << YesNoUnknown(volume.isRemovable) << "\tprofile: ";
    // The profile a mount notification of this volume takes: the first that accepts it.
    if (planned.acceptedBy.empty()) {
      out << "none";
    } else {
      // acceptedBy holds zero-based positions in the profile list, while sections count from 1:
      // position 0 prints as "1 PairingWizard1". The sum gives the right section because the list
      // is read without gaps.
      const int32_t number = planned.acceptedBy.front() + 1;
      out << number << " " << ProfileSectionName(number);
    }
    // Mounted by the desktop for another user: never this user's dongle.
    const std::optional<std::string> other = planned.otherUser ? planned.otherUser : volumes.otherUserOf(volume.path);
    if (other) out << "\tanother user's (" << Printable(*other) << ")";
    out << "\n";
  }
}

// The administrator's keys, and for each volume a copy profile takes, the verdict on the
// signature of the bundle it carries.
void WriteSignatures(const LaunchPlan& plan, const ProfileList& profiles, platform::Platform& platform,
                     std::ostream& out) {
  const platform::TrustSettings settings = platform.trust.settings();
  const std::string keyFolder = settings.folder + "/trusted-keys.d";
  if (settings.unsafe) {
    out << "Signed bundles: required, but the settings are unsafe: " << Printable(*settings.unsafe)
        << ": nothing is launched from a dongle\n";
  } else if (!settings.Enforced()) {
    out << "Signed bundles: not required (no key pinned in " << Printable(keyFolder) << ")\n";
    return;
  } else if (settings.keys.trusted.empty()) {
    out << "Signed bundles: required, but no key is pinned in " << Printable(keyFolder)
        << " (only withdrawn ones): nothing is launched from a dongle\n";
  } else {
    out << "Signed bundles: required (" << settings.keys.trusted.size() << " key(s) pinned in "
        << Printable(keyFolder) << ")\n";
  }
  for (const auto& key : settings.keys.trusted)
    out << "  pinned key " << platform::trust::KeyNumberText(key.key.number) << "\t" << Printable(key.file) << "\n";
  for (const auto& key : settings.keys.revoked)
    out << "  withdrawn key " << platform::trust::KeyNumberText(key.key.number) << "\t" << Printable(key.file) << "\n";
  for (const ReportedSignature& reported : ReportSignatures(plan, profiles, platform, settings)) {
    out << "  " << Printable(reported.bundlePath) << ": ";
    if (!reported.verdict) {
      out << "not checked (its profile starts the installed application)\n";
      continue;
    }
    const auto& verdict = *reported.verdict;
    if (verdict.accepted) {
      out << "approved: signed with key "
          << (verdict.key ? platform::trust::KeyNumberText(verdict.key->key.number) + " (" +
                                Printable(verdict.key->file) + ")"
                          : std::string("?"))
          << " in " << Printable(verdict.signatureFile) << "\n";
    } else {
      out << "refused: " << Printable(verdict.reason) << "\n";
    }
  }
}

void WriteFolders(platform::SearchPaths& paths, std::ostream& out) {
  out << "Preferences: " << paths.userPreferencesDirectory() << "\n"
      << "Workspace: " << paths.applicationSupportDirectory() << "\n"
      << "Applications: " << paths.applicationsDirectory() << "\n";
}

// The state is fetched once, so path, holder and verdict in the line belong to the same look at
// the lock. The holder's process number is optional: a held lock without one is still reported as
// held.
void WriteLock(platform::InstanceLock& lock, std::ostream& out) {
  const platform::LockState lockState = lock.lockState();
  out << "Lock: " << lockState.path << ": ";
  if (!lockState.held) {
    out << "free (no monitor runs for this user)\n";
  } else if (lockState.holderPid) {
    out << "held by process " << *lockState.holderPid << " (a monitor runs)\n";
  } else {
    out << "held (a monitor runs)\n";
  }
}

// The application: whether it runs, and for the dongle the bundle the launch would start
// and where it comes from.
void WriteApplication(const LaunchPlan& plan, std::ostream& out) {
  if (plan.bundleName.empty()) return;
  if (plan.running) {
    out << "Application running: yes, process " << plan.running->processIdentifier << " ("
        << Printable(plan.running->executable) << ")\n";
  } else {
    out << "Application running: no\n";
  }
  // The paths below describe the launch from a particular dongle, so without one the section ends
  // here.
  if (!plan.dongle) return;
  // A check that left no answer counts as absent, here and for the copy source.
  const bool haveLaunch = plan.haveLaunchBundle.value_or(false);
  // When copying, the launch path is the destination of the copy, so its absence only means "not
  // copied yet" while a missing source is the real obstacle. Without copying, nothing creates the
  // launch path and its absence reads "missing".
  if (plan.copy) {
    out << "Copy from: " << Printable(plan.copySource)
        << (plan.haveCopySource.value_or(false) ? "" : " (missing)") << "\n"
        << "Launch: " << Printable(plan.launchPath) << (haveLaunch ? "" : " (not copied yet)") << "\n";
  } else {
    out << "Launch: " << Printable(plan.launchPath) << (haveLaunch ? "" : " (missing)") << "\n";
  }
}

bool WriteResult(const LaunchPlan& plan, std::ostream& out) {
  // The dongle is dereferenced without a further test, which relies on Launches() being true only
  // when the plan has one. profileIdx is zero-based, so 0 prints as profile 1.
  if (plan.Launches()) {
    out << "Result: a dongle would launch now: " << Printable(plan.dongle->path) << " with profile "
        << plan.profileIdx + 1 << "\n";
    return true;
  }
  out << "Result: nothing would launch now:\n";
  // Lists every blocker in the plan, not just the first, so that an operator can deal with them
  // together.
  for (const LaunchBlocker blocker : plan.blockers) {
    out << "  - " << Printable(DescribeLaunchBlocker(plan, blocker, BlockerText::kReportLine)) << "\n";
  }
  return false;
}

}  // namespace

bool CheckMonitor(platform::Platform& platform, platform::InstanceLock& lock,
                  const std::string& bundleContents, std::ostream& out) {
  out << "Bundle: " << bundleContents << "\n";
  const std::optional<std::string> bundleName =
      platform.mainBundle.objectForInfoDictionaryKey(kBundleNameKey);
  out << "Application bundle (" << kBundleNameKey << "): "
      << (bundleName && !bundleName->empty() ? Printable(*bundleName) : std::string("none")) << "\n";

  const ProfileList profiles = ReadProfiles(platform.mainBundle, out);
  out << "Profiles: " << profiles.size() << "\n";
  WriteProfileTable(profiles, out);

  // The decision the monitor's start-up scan makes, with everything that would stop it.
  const LaunchPlan plan = MakeReportPlan(profiles, bundleName, platform);

  WriteVolumes(plan, platform.volumes, out);
  WriteSignatures(plan, profiles, platform, out);
  out << "Wi-Fi interface: " << (plan.haveWifi.value_or(false) ? "found" : "none") << "\n";
  out << "Session: " << platform.session.Describe(plan.SessionSeat()) << "\n";
  WriteFolders(platform.paths, out);
  WriteLock(lock, out);
  WriteApplication(plan, out);
  return WriteResult(plan, out);
}
