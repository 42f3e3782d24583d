#include "monitor/MonitorCheckJson.h"

#include <nlohmann/json.hpp>

#include <ostream>

#include "log/PrintableText.h"
#include "monitor/FeatureSetLoader.h"
#include "monitor/LaunchPlan.h"
#include "monitor/MonitorBundle.h"
#include "monitor/ProfileList.h"
#include "platform/trust/KeyFiles.h"

namespace {

using nlohmann::json;

json Text(const std::string& text) { return talk_base::ValidUtf8Text(text); }

json Text(const std::optional<std::string>& text) { return text ? Text(*text) : json(nullptr); }

template <typename T>
json Maybe(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

const char* ProblemName(FeatureSetProblem problem) {
  switch (problem) {
    case FeatureSetProblem::kNone:
      return "none";
    case FeatureSetProblem::kNoResource:
      return "missing";
    case FeatureSetProblem::kUnusableKey:
      return "unusable-key";
    case FeatureSetProblem::kUnreadable:
      return "unreadable";
    case FeatureSetProblem::kNoDocument:
      return "no-document";
    case FeatureSetProblem::kNoParse:
      return "no-parse";
  }
  return "none";
}

const char* BlockerName(LaunchBlocker blocker) {
  switch (blocker) {
    case LaunchBlocker::kNoBundleName:
      return "no-bundle-name";
    case LaunchBlocker::kNoProfiles:
      return "no-profiles";
    case LaunchBlocker::kNoDongle:
      return "no-dongle";
    case LaunchBlocker::kNoWifi:
      return "no-wifi";
    case LaunchBlocker::kAlreadyRunning:
      return "already-running";
    case LaunchBlocker::kNoBundleOnDongle:
      return "no-bundle-on-dongle";
    case LaunchBlocker::kNoInstalledBundle:
      return "no-installed-bundle";
    case LaunchBlocker::kOtherUsersVolume:
      return "another-users-volume";
    case LaunchBlocker::kSessionInactive:
      return "session-inactive";
    case LaunchBlocker::kNotApproved:
      return "not-approved";
  }
  return "unknown";
}

// The feature set as the monitor reads it at start-up, and its profiles.
ProfileList FeatureSet(platform::MainBundle& bundle, json& doc) {
  const std::optional<std::string> path = FeatureSetPath(bundle);
  json featureSet = {{"path", Text(path)}};
  ProfileList profiles;
  if (!path) {
    featureSet["problem"] = ProblemName(FeatureSetProblem::kNoResource);
    featureSet["detail"] = nullptr;
  } else {
    const LoadedFeatureSet loaded = LoadFeatureSet(bundle, path);
    featureSet["problem"] = ProblemName(loaded.problem);
    featureSet["detail"] = loaded.detail.empty() ? json(nullptr) : Text(loaded.detail);
    if (loaded.problem == FeatureSetProblem::kNone) profiles = ReadProfileList(*loaded.reader);
  }
  doc["feature_set"] = featureSet;
  json list = json::array();
  int32_t number = 0;
  for (const auto& profile : profiles) {
    ++number;
    list.push_back({{"number", number},
                    {"section", ProfileSectionName(number)},
                    {"label", Text(profile->LabelName())},
                    {"check_usb_label", profile->CheckUsbLabel()},
                    {"copy_file", profile->CopyFile()},
                    {"usb_vid", profile->UsbVid()},
                    {"usb_pid", profile->UsbPid()},
                    {"wifi_vid", profile->WifiVid()},
                    {"wifi_pid", profile->WifiPid()},
                    {"hid_vid", profile->HidVid()},
                    {"hid_pid", profile->HidPid()}});
  }
  doc["profiles"] = list;
  return profiles;
}

json Volumes(const LaunchPlan& plan, platform::MountedVolumes& volumes) {
  json list = json::array();
  for (const PlannedVolume& planned : plan.volumes) {
    const platform::MountedVolume& volume = planned.volume;
    const std::optional<std::string> other = planned.otherUser ? planned.otherUser : volumes.otherUserOf(volume.path);
    json entry = {{"path", Text(volume.path)},
                  {"label", Text(volume.name)},
                  {"label_source", Text(volumes.labelSource(volume.path))},
                  {"removable", Maybe(volume.isRemovable)},
                  {"profile", nullptr},
                  {"another_user", Text(other)}};
    if (!planned.acceptedBy.empty()) entry["profile"] = planned.acceptedBy.front() + 1;
    list.push_back(entry);
  }
  return list;
}

json Key(const platform::trust::KeyEntry& key) {
  return {{"key", platform::trust::KeyNumberText(key.key.number)}, {"file", Text(key.file)}};
}

json Signatures(const LaunchPlan& plan, const ProfileList& profiles, platform::Platform& platform) {
  const platform::TrustSettings settings = platform.trust.settings();
  json doc = {{"required", settings.Enforced()},
              {"key_folder", Text(settings.folder + "/trusted-keys.d")},
              {"unsafe", Text(settings.unsafe)},
              {"pinned", json::array()},
              {"withdrawn", json::array()},
              {"bundles", json::array()}};
  for (const auto& key : settings.keys.trusted) doc["pinned"].push_back(Key(key));
  for (const auto& key : settings.keys.revoked) doc["withdrawn"].push_back(Key(key));
  for (const ReportedSignature& reported : ReportSignatures(plan, profiles, platform, settings)) {
    json entry = {{"path", Text(reported.bundlePath)}, {"verdict", "not-checked"}, {"reason", nullptr},
                  {"key", nullptr},                    {"key_file", nullptr},        {"signature_file", nullptr}};
    if (const auto& verdict = reported.verdict) {
      entry["verdict"] = verdict->accepted ? "approved" : "refused";
      if (!verdict->accepted) entry["reason"] = Text(verdict->reason);
      if (verdict->key) {
        entry["key"] = platform::trust::KeyNumberText(verdict->key->key.number);
        entry["key_file"] = Text(verdict->key->file);
      }
      if (verdict->accepted) entry["signature_file"] = Text(verdict->signatureFile);
    }
    doc["bundles"].push_back(entry);
  }
  return doc;
}

json Application(const LaunchPlan& plan) {
  json doc = {{"running", plan.running.has_value()}, {"pid", nullptr},          {"executable", nullptr},
              {"copy", plan.copy},                   {"copy_from", nullptr},    {"copy_from_present", nullptr},
              {"launch", nullptr},                   {"launch_present", nullptr}};
  if (plan.running) {
    doc["pid"] = plan.running->processIdentifier;
    doc["executable"] = Text(plan.running->executable);
  }
  if (plan.dongle && !plan.bundleName.empty()) {
    if (plan.copy) {
      doc["copy_from"] = Text(plan.copySource);
      doc["copy_from_present"] = plan.haveCopySource.value_or(false);
    }
    doc["launch"] = Text(plan.launchPath);
    doc["launch_present"] = plan.haveLaunchBundle.value_or(false);
  }
  return doc;
}

}  // namespace

bool CheckMonitorJson(platform::Platform& platform, platform::InstanceLock& lock, const std::string& bundleContents,
                      const std::optional<std::string>& note, std::ostream& out) {
  json doc;
  doc["schema"] = kCheckJsonSchema;
  doc["note"] = Text(note);
  doc["bundle"] = Text(bundleContents);
  const std::optional<std::string> bundleName = platform.mainBundle.objectForInfoDictionaryKey(kBundleNameKey);
  doc["application_bundle"] = bundleName && !bundleName->empty() ? Text(*bundleName) : json(nullptr);
  const ProfileList profiles = FeatureSet(platform.mainBundle, doc);

  // The same decision as the text report, the monitor's start-up scan's.
  const LaunchPlan plan = MakeReportPlan(profiles, bundleName, platform);

  doc["volumes"] = Volumes(plan, platform.volumes);
  doc["signatures"] = Signatures(plan, profiles, platform);
  doc["wifi"] = plan.haveWifi.value_or(false);
  const std::optional<std::string> seat = plan.SessionSeat();
  const platform::SessionState session = plan.session.value_or(platform.session.State(seat));
  doc["session"] = {{"state", platform::DescribeSessionState(session)},
                    {"seat", Text(seat)},
                    {"description", Text(platform.session.Describe(seat))}};
  doc["folders"] = {{"preferences", Text(platform.paths.userPreferencesDirectory())},
                    {"workspace", Text(platform.paths.applicationSupportDirectory())},
                    {"applications", Text(platform.paths.applicationsDirectory())}};
  const platform::LockState lockState = lock.lockState();
  doc["lock"] = {{"path", Text(lockState.path)}, {"held", lockState.held}, {"pid", Maybe(lockState.holderPid)}};
  doc["application"] = Application(plan);

  const bool launches = plan.Launches();
  json result = {{"launches", launches}, {"volume", nullptr}, {"profile", nullptr}, {"blockers", json::array()}};
  if (plan.dongle) {
    result["volume"] = Text(plan.dongle->path);
    result["profile"] = plan.profileIdx + 1;
  }
  for (const LaunchBlocker blocker : plan.blockers) {
    result["blockers"].push_back(
        {{"blocker", BlockerName(blocker)}, {"reason", Text(DescribeLaunchBlocker(plan, blocker, BlockerText::kReportLine))}});
  }
  doc["result"] = result;
  out << doc.dump(2, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace) << "\n";
  return launches;
}
