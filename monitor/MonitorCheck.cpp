#include "monitor/MonitorCheck.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "common/FeatureSetKey.h"
#include "common/FunConfigReader.h"
#include "common/FunConfigReaderArchive.h"
#include "monitor/AppDelegate.h"
#include "monitor/ProfileList.h"

namespace {

const char kBundleNameKey[] = "nDXBundleName";

// Reads the profiles the way the monitor does at start-up, but without its error alert.
ProfileList ReadProfiles(platform::MainBundle& bundle, std::ostream& out) {
  const std::optional<std::string> path = bundle.pathForResource("FeatureSet", "dat", "UI/Default");
  if (!path) {
    out << "Feature set: none (Resources/UI/Default/FeatureSet.dat is missing): no profiles\n";
    return {};
  }
  out << "Feature set: " << *path << "\n";
  std::string error;
  const std::optional<FeatureSetKey> key = FeatureSetKey::FromSetting(
      bundle.objectForInfoDictionaryKey(FeatureSetKey::kInfoPlistKey), error);
  if (!key) {
    out << "  the Info.plist key " << FeatureSetKey::kInfoPlistKey << " is not usable (" << error
        << "): no profiles\n";
    return {};
  }
  FeatureSetReadResult result = ReadFeatureSetFile(*path, *key);
  if (!result.reader) {
    out << "  cannot be read (" << result.error << "): no profiles\n";
    return {};
  }
  if (!result.reader->XMLContent()) {
    out << "  holds no document (" << DescribeXMLContentStatus(result.status) << "): no profiles\n";
    return {};
  }
  if (!result.reader->ParseConfig()) {
    out << "  its document does not parse (the monitor shows \"XML format error\"): no profiles\n";
    return {};
  }
  return ReadProfileList(*result.reader);
}

// Names and paths come from the devices: control characters are escaped so that a label
// cannot move the cursor or forge a line of the report.
std::string Printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string YesNoUnknown(const std::optional<bool>& value) {
  if (!value) return "unknown";
  return *value ? "yes" : "no";
}

}  // namespace

bool CheckMonitor(platform::Platform& platform, platform::InstanceLock& lock,
                  const std::string& bundleContents, std::ostream& out) {
  std::vector<std::string> blockers;

  out << "Bundle: " << bundleContents << "\n";
  const std::optional<std::string> bundleName =
      platform.mainBundle.objectForInfoDictionaryKey(kBundleNameKey);
  if (bundleName && !bundleName->empty()) {
    out << "Application bundle (nDXBundleName): " << *bundleName << "\n";
  } else {
    out << "Application bundle (nDXBundleName): none\n";
    blockers.push_back("the monitor's Info.plist has no nDXBundleName");
  }

  const ProfileList profiles = ReadProfiles(platform.mainBundle, out);
  out << "Profiles: " << profiles.size() << "\n";
  WriteProfileTable(profiles, out);
  if (profiles.empty()) blockers.push_back("no dongle profiles");

  const auto sameText = [&](const std::string& a, const std::string& b) {
    return platform.text.caseInsensitiveEqual(a, b);
  };
  out << "Mounted volumes:\n";
  std::optional<platform::MountedVolume> dongle;
  std::shared_ptr<ProfileData> dongleProfile;
  size_t dongleNumber = 0;
  for (const platform::MountedVolume& volume : platform.volumes.mountedVolumes()) {
    out << "  " << Printable(volume.path) << "\tlabel ";
    if (volume.name) {
      out << "\"" << Printable(*volume.name) << "\"";
    } else {
      // The platform names removable volumes only: no other can be a dongle.
      out << "not read";
    }
    if (auto source = platform.volumes.labelSource(volume.path)) out << " (" << *source << ")";
    out << "\tremovable: " << YesNoUnknown(volume.isRemovable) << "\tprofile: ";
    // A mount notification takes the first profile that accepts the volume.
    size_t number = 0;
    for (size_t k = 0; k < profiles.size() && number == 0; ++k) {
      if (ProfileAcceptsVolume(*profiles[k], volume.name, sameText)) number = k + 1;
    }
    if (number == 0) {
      out << "none\n";
      continue;
    }
    out << number << " " << ProfileSectionName(static_cast<int32_t>(number)) << "\n";
    // Only a removable volume with a name and a size is a dongle to the start-up check.
    if (!dongle && volume.isRemovable.value_or(false) && volume.name && volume.totalCapacity) {
      dongle = volume;
      dongleProfile = profiles[number - 1];
      dongleNumber = number;
    }
  }
  if (!dongle) blockers.push_back("no mounted removable volume is accepted by a profile");

  const bool wifi = platform.wifi.hasInterface();
  out << "Wi-Fi interface: " << (wifi ? "found" : "none") << "\n";
  if (!wifi) blockers.push_back("no Wi-Fi interface (the monitor alerts instead of launching)");

  const std::string preferences = platform.paths.userPreferencesDirectory();
  const std::string workspace = platform.paths.applicationSupportDirectory();
  const std::string applications = platform.paths.applicationsDirectory();
  out << "Preferences: " << preferences << "\n"
      << "Workspace: " << workspace << "\n"
      << "Applications: " << applications << "\n";

  const platform::LockState lockState = lock.lockState();
  out << "Lock: " << lockState.path << ": ";
  if (!lockState.held) {
    out << "free (no monitor runs for this user)\n";
  } else if (lockState.holderPid) {
    out << "held by process " << *lockState.holderPid << " (a monitor runs)\n";
  } else {
    out << "held (a monitor runs)\n";
  }

  if (bundleName && !bundleName->empty()) {
    const std::optional<platform::RunningApplication> running =
        platform.workspace.runningInstance(*bundleName);
    if (running) {
      out << "Application running: yes, process " << running->processIdentifier << " ("
          << Printable(running->executable) << ")\n";
      blockers.push_back(*bundleName + " is already running");
    } else {
      out << "Application running: no\n";
    }
    if (dongle) {
      // The bundle the launch would start, and where it comes from.
      const std::string folder = FolderNameForBundle(*bundleName);
      if (dongleProfile->CopyFile()) {
        const std::string source = dongle->path + "/" + *bundleName;
        const std::string copy = workspace + "/" + folder + "/" + *bundleName;
        const bool haveSource = platform.files.fileExistsAtPath(source);
        const bool haveCopy = platform.files.fileExistsAtPath(copy);
        out << "Copy from: " << Printable(source) << (haveSource ? "" : " (missing)") << "\n"
            << "Launch: " << Printable(copy) << (haveCopy ? "" : " (not copied yet)") << "\n";
        if (!haveSource && !haveCopy) blockers.push_back("the dongle holds no " + *bundleName);
      } else {
        const std::string installed = applications + "/" + folder + "/" + *bundleName;
        const bool haveInstalled = platform.files.fileExistsAtPath(installed);
        out << "Launch: " << Printable(installed) << (haveInstalled ? "" : " (missing)") << "\n";
        if (!haveInstalled) blockers.push_back(installed + " is missing");
      }
    }
  }

  if (blockers.empty()) {
    out << "Result: a dongle would launch now: " << Printable(dongle->path) << " with profile " << dongleNumber
        << "\n";
    return true;
  }
  out << "Result: nothing would launch now:\n";
  for (const std::string& reason : blockers) out << "  - " << reason << "\n";
  return false;
}
