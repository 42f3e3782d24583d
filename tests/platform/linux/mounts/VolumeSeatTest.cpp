// The seat a mount notification carries, with udev's database staged in a mount namespace
// of the test's own (root only): a stick's device is on the seat udev's ID_SEAT names, on
// seat0 when it names none.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/mounts/Volumes.h"
#include "tests/support/LoopImage.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"

using namespace platform::linux_impl;

namespace {

TEST(VolumeSeat, AMountCarriesTheSeatOfItsDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (loop devices, a mount namespace)";
  TempDir dir;
  LoopImage stick(dir / "stick.img", "STICK"), other(dir / "other.img", "OTHER");
  if (stick.device().empty() || other.device().empty()) GTEST_SKIP() << "cannot make ext4 images on loop devices here";
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
  // udev's database, with nothing in it but what is staged here; a tmpfs on /run where the
  // machine has no /run/udev to cover.
  const bool haveUdev = std::filesystem::exists("/run/udev");
  ASSERT_EQ(mount("tmpfs", haveUdev ? "/run/udev" : "/run", "tmpfs", 0, "mode=755"), 0) << strerror(errno);
  std::filesystem::create_directories("/run/udev/data");
  struct stat st{};
  ASSERT_EQ(stat(stick.device().c_str(), &st), 0);
  std::ofstream("/run/udev/data/b" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)))
      << "E:ID_FS_TYPE=ext4\nE:ID_SEAT=seat1\n";

  RecordingLog log;
  LinuxVolumes volumes(log);
  std::vector<platform::VolumeEvent> events;
  volumes.addObserver([&](const platform::VolumeEvent& ev) { events.push_back(ev); }, [](const platform::VolumeEvent&) {});
  const auto mounted = [&](const char* source, const std::string& point, const char* fstype) {
    std::filesystem::create_directories(point);
    events.clear();
    EXPECT_EQ(mount(source, point.c_str(), fstype, MS_RDONLY, nullptr), 0) << strerror(errno);
    volumes.dispatch();
    return events.size() == 1 ? events[0].seat : std::optional<std::string>("(" + std::to_string(events.size()) + " events)");
  };
  EXPECT_EQ(mounted(stick.device().c_str(), dir / "STICK", "ext4"), std::optional<std::string>("seat1"));
  EXPECT_EQ(mounted(other.device().c_str(), dir / "OTHER", "ext4"), std::optional<std::string>("seat0"));
  umount((dir / "STICK").c_str());
  umount((dir / "OTHER").c_str());
}

}  // namespace
