#pragma once
// A delegate wired to the fake platform, with helpers for profiles, dongles and log lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/AppDelegate.h"
#include "platform/fake/FakePlatform.h"

namespace monitor_test {

using platform::fake::FakePlatform;

inline std::shared_ptr<ProfileData> MakeProfile(bool checkLabel,
                                                std::optional<std::string> label,
                                                bool copyFile = false) {
  auto profile = std::make_shared<ProfileData>();
  profile->setCheckUsbLabel(checkLabel);
  profile->setLabelName(std::move(label));
  profile->setCopyFile(copyFile);
  return profile;
}

class MonitorTest : public ::testing::Test {
 public:
  MonitorTest() : delegate(fake.platform) {
    delegate.setDongleBundleName(std::string("Tavelo.app"));
    // The handlers the start-up registers, so that scripted mounts reach the delegate.
    fake.volumes.addObserver([this](const platform::VolumeEvent& e) { delegate.OnDongleMounted(e); },
                             [this](const platform::VolumeEvent& e) { delegate.OnDongleUnmounted(e); });
  }

  std::string VolumePath(const std::string& name) const { return fake.root() + "/Volumes/" + name; }

  // A dongle folder holding the application bundle (with the given version).
  std::string MakeDongle(const std::string& name, std::optional<std::string> version = "1.0") {
    const std::string path = VolumePath(name);
    platform::fake::WriteBundle(path + "/Tavelo.app", version);
    return path;
  }

  std::string WorkspaceFolder() const { return fake.paths.applicationSupport + "/Tavelo"; }
  std::string WorkspaceBundle() const { return WorkspaceFolder() + "/Tavelo.app"; }
  std::string InstalledBundle() const { return fake.paths.applications + "/Tavelo/Tavelo.app"; }

  void SetProfiles(std::vector<std::shared_ptr<ProfileData>> profiles) {
    delegate.setM_listAllProfiles(std::move(profiles));
  }

  // Log lines from the first one equal to `first` on (all of them when `first` is empty).
  std::vector<std::string> LinesFrom(const std::string& first) const {
    const auto& lines = fake.log.lines;
    auto it = first.empty() ? lines.begin() : std::find(lines.begin(), lines.end(), first);
    return {it, lines.end()};
  }

  bool Logged(const std::string& line) const {
    const auto& lines = fake.log.lines;
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  size_t AlertCount(const std::string& message) const {
    return std::count_if(fake.ui.alerts.begin(), fake.ui.alerts.end(),
                         [&](const auto& a) { return a.message == message; });
  }

  FakePlatform fake;
  AppDelegate delegate;
};

inline const char kNoWifi[] = "No WIFI interface here, please check your device!";
inline const char kLaunchFailed[] = "Launch application failed!!! Please check your dongle";

}  // namespace monitor_test
