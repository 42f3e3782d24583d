#include "monitor/LaunchRecord.h"

namespace {

const char kMonitorActivationKey[] = "MonitorActivation";
const char kActivationDriveKey[] = "ActivationDrive";
const char kActivationProfileNoKey[] = "ActivationProfileNo";
const char kLaunchRecordFileName[] = "com.Morvik.ActivateData.plist";

}  // namespace

bool LaunchRecord::StartUpCheckDone() {
  platform::UserDefaults& defaults = m_platform.defaults;
  // An absent flag reads as not done; any stored value as the boolean it reads as.
  const bool done = defaults.objectForKey(kMonitorActivationKey).has_value() && defaults.boolForKey(kMonitorActivationKey);
  defaults.setBool(true, kMonitorActivationKey);
  defaults.synchronize();
  return done;
}

void LaunchRecord::WriteStartUpRecord(const std::string& drivePath, int32_t profileIdx) {
  const std::string recordPath = m_platform.paths.userPreferencesDirectory() + "/" + kLaunchRecordFileName;
  platform::PropertyDictionary record;
  record[kActivationDriveKey] = drivePath;
  record[kActivationProfileNoKey] = std::to_string(profileIdx);
  m_platform.propertyLists.writeToFile(record, recordPath);
}

void LaunchRecord::RememberMountLaunch(const std::string& drivePath, int64_t profileIdx) {
  platform::UserDefaults& defaults = m_platform.defaults;
  defaults.setValue(drivePath, kActivationDriveKey);
  defaults.setInteger(profileIdx, kActivationProfileNoKey);
  defaults.synchronize();
}
