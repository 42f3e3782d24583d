#pragma once
// The administrator's settings folder (/etc/dongle-monitor): the pinned signing keys
// (trusted-keys.d/*.pub), the withdrawn ones (revoked-keys.d/*.pub) and the feature set
// that takes precedence over the packaged one (FeatureSet.dat).
//
// Everything there must be owned by root and not writable by group or others, and so
// must every folder above it: otherwise someone other than the administrator could pin a
// key or remove one. A breach is not skipped but reported, and the monitor then launches
// nothing from any stick (it fails closed).
//
// The folder is the build's DM_SETTINGS_DIR, or the environment's
// DONGLE_MONITOR_SETTINGS_DIR (for tests and staged installs). The environment is the
// user's own, so it only chooses among folders that pass the same rule: an ordinary user
// can point it at a folder that root made, never at files of their own.

#include <optional>
#include <string>

#include "platform/BundleTrust.h"
#include "platform/trust/KeySet.h"

namespace platform::linux_impl {

constexpr const char* kSettingsEnvironment = "DONGLE_MONITOR_SETTINGS_DIR";

struct SettingsFolder {
  std::string path;
  bool fromEnvironment = false;
};

// The folder in use: the environment's setting when it is set and not empty, else the
// build's.
SettingsFolder AdministratorSettingsFolder();

// Reads the key folders of `folder`. A folder that does not exist holds no settings. A
// folder chosen by the environment only adds to the build's: when the build's folder holds
// any key file or is unsafe, its pinned keys are the only ones, and its withdrawn keys and
// doubts count as well.
platform::TrustSettings ReadTrustSettings(const SettingsFolder& folder);
// The same with the administrator's folder given (for tests).
platform::TrustSettings ReadTrustSettings(const SettingsFolder& folder, const std::string& administratorFolder);

// Reads the key files (*.pub) of one folder without the ownership rule, for
// `featureset verify --keys DIR`. On failure `error` names the file and the reason.
bool ReadKeyFolder(const std::string& path, std::vector<trust::KeyEntry>& keys, std::string& error);

// The administrator's FeatureSet.dat, when there is one: its path if it passes the rule,
// or `unsafe` set ("<file>: <reason>"). None when there is no such file.
std::optional<std::string> AdministratorFeatureSet(const SettingsFolder& folder,
                                                   std::optional<std::string>& unsafe);

}  // namespace platform::linux_impl
