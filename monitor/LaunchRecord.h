#pragma once
// What the monitor records about its launches: whether the start-up check has run for this
// user (user default "MonitorActivation"), the start-up launch record
// (com.Morvik.ActivateData.plist in the Preferences folder) and the drive and profile of the
// last launch from a mount (user defaults "ActivationDrive", "ActivationProfileNo").

#include <cstdint>
#include <string>

#include "platform/Platform.h"

class LaunchRecord {
 public:
  explicit LaunchRecord(platform::Platform& platform) : m_platform(platform) {}

  // Whether the start-up check ran for this user before; from now on it has.
  bool StartUpCheckDone();
  // The start-up launch record: the dongle's mount point and the profile's position. A
  // failed write does not stop the launch.
  void WriteStartUpRecord(const std::string& drivePath, int32_t profileIdx);
  // The drive and profile of a launch from a mount, in the user defaults.
  void RememberMountLaunch(const std::string& drivePath, int64_t profileIdx);

 private:
  platform::Platform& m_platform;
};
