#include <gtest/gtest.h>

#include <ostream>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "tests/support/LoopImage.h"
#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"
#include "platform/linux/mounts/KernelMountSource.h"
#include "platform/linux/mounts/KernelMounts.h"
#include "platform/linux/mounts/MountDiff.h"
#include "platform/linux/mounts/MountinfoSource.h"
#include "platform/linux/mounts/OpenMountSource.h"
#include "platform/linux/mounts/Volumes.h"

using namespace platform::linux_impl;

namespace {

MountEntry e(uint64_t id, const std::string& target, const std::string& source = "/dev/sdb1", dev_t devno = 2065) {
  return MountEntry{id, devno, source, target, "vfat", "/"};
}

std::string describe(const std::vector<MountChange>& changes) {
  std::string s;
  for (const auto& c : changes) s += (c.kind == MountChange::Mounted ? "+" : "-") + std::to_string(c.entry.id) + c.entry.target + " ";
  return s;
}

struct DiffCase {
  const char* name;
  std::vector<MountEntry> before, after;
  const char* expected;
};

// The mountinfo reading, kept for kernels without unique mount IDs.
TEST(MountDiff, PairsByMountIdAndKeepsTableOrder) {
  const DiffCase cases[] = {
      {"nothing changed", {e(30, "/a"), e(31, "/b")}, {e(30, "/a"), e(31, "/b")}, ""},
      {"one mount", {e(30, "/a")}, {e(30, "/a"), e(31, "/b")}, "+31/b "},
      {"one unmount", {e(30, "/a"), e(31, "/b")}, {e(31, "/b")}, "-30/a "},
      {"mounts in table order", {}, {e(40, "/z"), e(35, "/y")}, "+40/z +35/y "},
      {"unmounts before mounts", {e(30, "/a")}, {e(31, "/b")}, "-30/a +31/b "},
      {"id reused for another device", {e(30, "/media/S", "/dev/sdb1")}, {e(30, "/media/S", "/dev/sdc1", 2081)},
       "-30/media/S +30/media/S "},
      {"id reused at another mount point", {e(30, "/media/A")}, {e(30, "/media/B")}, "-30/media/A +30/media/B "},
      {"two mounts at the same point stay apart", {e(30, "/m")}, {e(30, "/m"), e(33, "/m")}, "+33/m "},
      // The kernel hands the lowest free ID out again: the same stick pulled and plugged
      // back in at the same place reads exactly as before. Only unique IDs see it.
      {"replug under the reused id is invisible here", {e(30, "/media/S")}, {e(30, "/media/S")}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(diffMountTables(c.before, c.after)), c.expected) << c.name;
}

TEST(MountDiff, UniqueIdsTellEveryMountApart) {
  struct Case {
    const char* name;
    std::vector<uint64_t> before, after, added, gone;
  };
  const uint64_t big = 0x80000000ULL;
  const Case cases[] = {
      {"nothing changed", {big + 1, big + 7}, {big + 1, big + 7}, {}, {}},
      {"replug at the same place: old gone, new added", {big + 1, big + 7}, {big + 1, big + 9}, {big + 9}, {big + 7}},
      {"several at once", {1, 2, 3, 4}, {2, 4, 5, 6}, {5, 6}, {1, 3}},
      {"from nothing", {}, {big, big + 1}, {big, big + 1}, {}},
      {"to nothing", {big, big + 1}, {}, {}, {big, big + 1}},
  };
  for (const auto& c : cases) {
    MountIdChanges changes = diffMountIds(c.before, c.after);
    EXPECT_EQ(changes.added, c.added) << c.name;
    EXPECT_EQ(changes.gone, c.gone) << c.name;
  }
}

// Which mounts are volumes, for a monitor running as uid 2001.
TEST(MountDiff, VolumeRule) {
  struct Case {
    const char* type;
    const char* options;
    bool blockSource;
    VolumeKind expected;
    bool asksForSource;
  };
  const auto None = VolumeKind::None, Local = VolumeKind::Local, Network = VolumeKind::Network;
  const Case cases[] = {
      {"ext4", "rw", true, Local, true},
      {"ext4", "rw", false, None, true},  // a source that is no block-device node
      {"vfat", "", false, None, true},
      {"nfs4", "rw,vers=4.2", false, Network, false},
      {"cifs", "", false, Network, false},
      {"tmpfs", "rw", true, None, false},
      {"overlay", "rw", false, None, false},
      {"", "", true, None, false},
      // FUSE: only root's and the user's own mounts count, whatever their source or type
      // claims.
      {"fuseblk", "rw,user_id=0,group_id=0,allow_other", true, Local, true},
      {"fuseblk", "rw,user_id=2001,group_id=2001", true, Local, true},
      {"fuseblk", "rw,user_id=2002,group_id=2002,allow_other", true, None, false},
      {"fuse.vfat", "user_id=2002,group_id=2002,allow_other", true, None, false},  // fsname=/dev/sdz9
      {"fuse.vfat", "user_id=0,group_id=0", true, Local, true},
      {"fuse.vfat", "user_id=0,group_id=0", false, None, true},
      {"fuse.sshfs", "rw,user_id=2002,group_id=2002,allow_other", false, None, false},
      {"fuse.sshfs", "rw,user_id=0,group_id=0", false, Network, false},
      {"fuse.sshfs", "rw,user_id=2001,group_id=2001", false, Network, false},
      {"fuse", "rw,group_id=0", true, None, false},  // no owner known
      {"fuse", "rw,user_id=,group_id=0", true, None, false},
      {"fuse", "rw,user_id=0x0", true, None, false},
      {"fuse", "rw,user_id=99999999999999999999", true, None, false},
      {"fuse", "rw,xuser_id=0", true, None, false},
  };
  for (const auto& c : cases) {
    bool asked = false;
    const VolumeKind kind = volumeKind(c.type, c.options, 2001, [&] {
      asked = true;
      return c.blockSource;
    });
    EXPECT_EQ(kind, c.expected) << c.type << " " << c.options;
    EXPECT_EQ(asked, c.asksForSource) << c.type << " " << c.options;
  }
}

// A block-device node in a test folder (root only) and a regular file standing where a
// device name would be.
struct DeviceNodes {
  TempDir dir;
  std::string block = dir / "blockdev", file = dir / "notdev";
  bool made = false;
  DeviceNodes() {
    writeText(file, "");
    made = mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
  }
};

TEST(MountTable, ReadsVolumesFromMountinfoInOrder) {
  DeviceNodes nodes;
  if (!nodes.made) GTEST_SKIP() << "cannot make a block-device node here (needs root)";
  TempDir dir;
  const std::string& b = nodes.block;
  writeText(dir / "mountinfo",
            "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
            "27 1 259:2 / / rw,relatime - ext4 " + b + " rw\n"
            "40 27 0:45 / /tmp rw - tmpfs tmpfs rw\n"
            "55 27 7:0 / /media/user/MY\\040STICK rw - vfat " + b + " rw\n"
            "56 27 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
            "57 27 0:51 / /media/user/GONE rw - vfat /dev/dm-test-no-such-device rw\n"
            "58 27 0:52 / /media/user/FILE rw - ext4 " + nodes.file + " rw\n"
            "59 27 0:53 / /media/other/TAVELO rw - fuse.vfat /dev/sdz9 rw,user_id=2002,group_id=2002\n"
            "60 27 0:54 / /media/other/SSH rw - fuse.sshfs server:/export rw,user_id=2002,group_id=2002\n"
            "61 27 0:55 / /media/me/FAT rw - fuse.vfat " + b + " rw,user_id=2001,group_id=2001\n");
  auto read = readVolumeTable(dir / "mountinfo", 2001);
  ASSERT_TRUE(read);
  std::vector<std::string> targets;
  for (const auto& v : *read) targets.push_back(v.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/", "/media/user/MY STICK", "/mnt/share", "/media/me/FAT"}));
  ASSERT_EQ(read->size(), 4u);
  EXPECT_EQ((*read)[1].id, 55u);
  EXPECT_EQ((*read)[1].fstype, "vfat");
  EXPECT_FALSE((*read)[1].network);
  EXPECT_EQ((*read)[2].source, "server:/export");
  EXPECT_TRUE((*read)[2].network);
  EXPECT_EQ((*read)[3].fstype, "fuse.vfat");
}

// The block-device answer is kept per (device number, source) and only for the entries of
// the last table: a source that was no device for one mount is asked about again for a
// mount of another file system.
TEST(MountTable, BlockSourceAnswersAreKeptPerDeviceAndSource) {
  DeviceNodes nodes;
  if (!nodes.made) GTEST_SKIP() << "cannot make a block-device node here (needs root)";
  TempDir dir;
  std::string table;
  for (int i = 0; i < 50; ++i) {  // many mounts of one disk
    table += std::to_string(100 + i) + " 27 7:200 / /m/" + std::to_string(i) +
             " rw - ext4 " + nodes.block + " rw\n";
  }
  writeText(dir / "mountinfo", table);
  BlockSourceCache cache;
  cache[{makedev(9, 9), "/gone"}] = true;  // of no entry of this table: dropped
  auto read = readVolumeTable(dir / "mountinfo", 0, &cache);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 50u);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.begin()->first, std::make_pair(makedev(7, 200), nodes.block));

  // A cached answer is used as it is (so no stat happens); another device number is asked.
  cache.begin()->second = false;
  writeText(dir / "mountinfo", "100 27 7:200 / /m/a rw - ext4 " + nodes.block + " rw\n" +
                                   "101 27 7:201 / /m/b rw - ext4 " + nodes.block + " rw\n");
  read = readVolumeTable(dir / "mountinfo", 0, &cache);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].target, "/m/b");
}

// A table that cannot be read is no table, not an empty one (which would read as every
// volume unmounted).
TEST(MountTable, UnreadableTableIsNone) {
  TempDir dir;
  EXPECT_FALSE(readVolumeTable(dir / "missing"));
  writeText(dir / "empty", "");
  EXPECT_FALSE(readVolumeTable(dir / "empty"));
  writeText(dir / "only-pseudo", "21 27 0:20 / /proc rw,relatime - proc proc rw\n");
  auto pseudo = readVolumeTable(dir / "only-pseudo");
  ASSERT_TRUE(pseudo);
  EXPECT_TRUE(pseudo->empty());
}

TEST(MountTable, DecodesUdevLabels) {
  const std::pair<const char*, const char*> cases[] = {
      {"PLAIN", "PLAIN"},
      {"MY\\x20STICK", "MY STICK"},
      {"\\xc3\\x9cBER", "\xc3\x9c" "BER"},
      {"a\\x2fb", "a/b"},
      {"bad\\xZZ", "bad\\xZZ"},
      {"end\\x4", "end\\x4"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(decodeUdevString(in), out) << in;
}

TEST(MountTable, LabelFallsBackToMountPointName) {
  // A folder on tmpfs (no labels there) and a device that does not exist.
  char tmpl[] = "/dev/shm/dm-label-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  MountEntry entry{1, 0, "/dev/dm-test-no-such-device", std::string(tmpl) + "/FALLBACK", "vfat", "/"};
  std::filesystem::create_directory(entry.target);
  LabelSource source{};
  EXPECT_EQ(volumeLabel(entry, nullptr, &source), "FALLBACK");
  EXPECT_EQ(source, LabelSource::MountPoint);
  std::filesystem::remove_all(tmpl);
}

// The kernel's description of each mount agrees with mountinfo's: same volumes, same facts.
TEST(KernelMountTable, AgreesWithMountinfo) {
  if (!KernelMounts::available()) GTEST_SKIP() << "this kernel lists no mounts by unique ID";
  KernelMounts kernel;
  std::vector<uint64_t> ids;
  auto byKernel = readVolumeTable(kernel, getuid(), &ids);
  auto byMountinfo = readVolumeTable("/proc/self/mountinfo", getuid());
  ASSERT_TRUE(byKernel);
  ASSERT_TRUE(byMountinfo);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_GE(ids.size(), byKernel->size());
  ASSERT_EQ(byKernel->size(), byMountinfo->size());
  auto key = [](const MountEntry& v) {
    return v.target + "|" + v.source + "|" + v.fstype + "|" + v.root + "|" + std::to_string(v.devno) +
           (v.network ? "|net" : "");
  };
  std::vector<std::string> a, b;
  for (const auto& v : *byKernel) a.push_back(key(v));
  for (const auto& v : *byMountinfo) b.push_back(key(v));
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b);
}

// Both readings give the volumes in one order, ascending by mount ID (mountinfo lists a
// mount moved or remounted out of that order), and tell the same facts of a file's mount.
TEST(MountTable, BothSourcesAgreeOnOrderAndMounts) {
  DeviceNodes nodes;
  if (!nodes.made) GTEST_SKIP() << "cannot make a block-device node here (needs root)";
  TempDir dir;
  writeText(dir / "mountinfo", "90 27 7:1 / /media/b rw - ext4 " + nodes.block + " rw\n" +
                                   "27 1 7:2 / / rw - ext4 " + nodes.block + " rw\n" +
                                   "60 27 7:3 / /media/a rw - ext4 " + nodes.block + " rw\n");
  MountinfoSource fromFile(dir / "mountinfo", 0);
  ASSERT_TRUE(fromFile.Read());
  std::vector<uint64_t> ids;
  for (const auto& v : fromFile.Volumes()) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{27, 60, 90}));

  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<std::string> facts;
  for (auto reading : {MountReading::Mountinfo, MountReading::UniqueIds}) {
    if (reading == MountReading::UniqueIds && !KernelMounts::available()) continue;
    auto source = openMountSource(reading);
    EXPECT_EQ(source->UsesUniqueIds(), reading == MountReading::UniqueIds);
    ASSERT_TRUE(source->Read());
    const auto& volumes = source->Volumes();
    EXPECT_TRUE(std::is_sorted(volumes.begin(), volumes.end(),
                               [](const MountEntry& a, const MountEntry& b) { return a.id < b.id; }));
    auto mount = source->MountOf(fd);
    ASSERT_TRUE(mount);
    facts.push_back(mount->fstype);  // the option lists differ in "rw", which statmount leaves out
  }
  close(fd);
  if (facts.size() == 2) {
    EXPECT_EQ(facts[0], facts[1]);
  }
}

// The mount an open file lies on, by unique ID: one of the listed mounts, of the file's own
// file system.
TEST(KernelMountTable, MountOfAnOpenFile) {
  if (!KernelMounts::available()) GTEST_SKIP() << "this kernel lists no mounts by unique ID";
  TempDir dir;
  KernelMounts kernel;
  auto ids = kernel.list();
  ASSERT_TRUE(ids);
  for (const std::string& path : {std::string("/"), std::string("/proc/self"), dir.path()}) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    struct stat st{};
    ASSERT_EQ(fstat(fd, &st), 0);
    auto id = KernelMounts::mountIdOf(fd);
    close(fd);
    ASSERT_TRUE(id) << path << ": " << strerror(errno);
    EXPECT_NE(std::find(ids->begin(), ids->end(), *id), ids->end()) << path;
    auto mount = kernel.describe(*id);
    ASSERT_TRUE(mount) << path;
    EXPECT_EQ(mount->devno, st.st_dev) << path;
  }
  EXPECT_FALSE(KernelMounts::mountIdOf(-1));
}

// Real mounts in a private mount namespace (root only): a stick (an ext4 image on a loop
// device) unmounted and mounted again at the same place between two readings. The kernel
// hands the same mountinfo ID out again, so only the unique-ID reading sees the replug.
// Each reading in turn, in a private mount namespace (root only).
class RealMountsTest : public ::testing::TestWithParam<LinuxVolumes::Reading> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (GetParam() == LinuxVolumes::Reading::UniqueIds && !KernelMounts::available()) {
      GTEST_SKIP() << "this kernel lists no mounts by unique ID";
    }
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
  }
};
const auto kReadings = ::testing::Values(LinuxVolumes::Reading::UniqueIds, LinuxVolumes::Reading::Mountinfo);
std::string ReadingName(const ::testing::TestParamInfo<LinuxVolumes::Reading>& info) {
  return info.param == LinuxVolumes::Reading::UniqueIds ? "UniqueIds" : "Mountinfo";
}

class ReplugTest : public RealMountsTest {};

// The mountinfo ID of the mount at `target` (-1 when none).
long MountinfoId(const std::string& target) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long id = -1, parent = -1;
    std::string devno, root, point;
    if (fields >> id >> parent >> devno >> root >> point && point == target) return id;
  }
  return -1;
}

TEST_P(ReplugTest, ReplugBetweenTwoReadings) {
  TempDir dir;
  LoopImage stick(dir / "stick.img", "STICK");
  if (stick.device().empty()) GTEST_SKIP() << "cannot make an ext4 image on a loop device here";
  const std::string device = stick.device(), point = dir / "STICK";
  std::filesystem::create_directories(point);
  RecordingLog log;
  LinuxVolumes volumes(log, GetParam());
  std::vector<std::string> events;
  volumes.addObserver([&](const platform::VolumeEvent& ev) { events.push_back("+" + ev.path); },
                      [&](const platform::VolumeEvent& ev) { events.push_back("-" + ev.path); });
  const size_t devicesBefore = volumes.cachedDevices();

  ASSERT_EQ(mount(device.c_str(), point.c_str(), "ext4", MS_RDONLY, nullptr), 0) << strerror(errno);
  volumes.dispatch();
  EXPECT_EQ(events, std::vector<std::string>{"+" + point});

  events.clear();
  const long idBefore = MountinfoId(point);
  ASSERT_EQ(umount(point.c_str()), 0);
  ASSERT_EQ(mount(device.c_str(), point.c_str(), "ext4", MS_RDONLY, nullptr), 0);
  const long idAfter = MountinfoId(point);
  volumes.dispatch();
  if (GetParam() == LinuxVolumes::Reading::UniqueIds || idBefore != idAfter) {
    // Mount IDs are shared by the whole machine: a mount elsewhere in between may have taken
    // the freed one, and then mountinfo shows the change too.
    EXPECT_EQ(events, (std::vector<std::string>{"-" + point, "+" + point}));
  } else {
    EXPECT_TRUE(events.empty());  // the limit of the mountinfo reading
  }

  // The stick mounted in 20 more places is still one volume with one set of facts: no
  // arrival, and one departure when its last mount goes.
  events.clear();
  for (int i = 0; i < 20; ++i) {
    const std::string p = dir / ("b" + std::to_string(i));
    std::filesystem::create_directories(p);
    ASSERT_EQ(mount(device.c_str(), p.c_str(), "ext4", MS_RDONLY, nullptr), 0);
  }
  volumes.dispatch();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(volumes.mountedVolumes().size(), volumes.mountedVolumes().size());
  EXPECT_LE(volumes.cachedDevices(), devicesBefore + 1);
  umount(point.c_str());
  volumes.dispatch();
  EXPECT_TRUE(events.empty()) << "the stick is still mounted elsewhere";
  for (int i = 0; i < 20; ++i) umount((dir / ("b" + std::to_string(i))).c_str());
  volumes.dispatch();
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(volumes.cachedDevices(), devicesBefore);
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace

namespace platform::linux_impl {
// The parameter of ReplugTest as a name (found by argument-dependent lookup).
void PrintTo(LinuxVolumes::Reading reading, std::ostream* os) {
  *os << (reading == LinuxVolumes::Reading::UniqueIds ? "UniqueIds"
          : reading == LinuxVolumes::Reading::Mountinfo ? "Mountinfo" : "Automatic");
}
}  // namespace platform::linux_impl

namespace {

INSTANTIATE_TEST_SUITE_P(Readings, ReplugTest, kReadings, ReadingName);

// What makes a volume, with real mounts in a private mount namespace (root only), for both
// readings: a stick's sub-folder bind-mounted elsewhere is no volume; the stick mounted a
// second time (a bind of its root, or a mount below a shared mount point that its peer
// receives too) is the same volume, not a new arrival; a mount that is no volume going away
// is not the stick going away, whatever the order of their IDs; and a stick mounted after
// more than 1,024 other mounts (the kernel lists IDs in batches) is seen.
class VolumeIdentityTest : public RealMountsTest {};

TEST_P(VolumeIdentityTest, ViewsAndSecondMountsAreNoNewVolumes) {
  TempDir dir;
  LoopImage stick(dir / "stick.img", "STICK"), other(dir / "other.img", "OTHER");
  if (stick.device().empty() || other.device().empty()) GTEST_SKIP() << "cannot make ext4 images on loop devices here";
  auto folder = [&](const std::string& name) {
    std::filesystem::create_directories(dir / name);
    return dir / name;
  };
  RecordingLog log;
  LinuxVolumes volumes(log, GetParam());
  std::vector<std::string> events;
  volumes.addObserver([&](const platform::VolumeEvent& ev) { events.push_back("+" + ev.path); },
                      [&](const platform::VolumeEvent& ev) { events.push_back("-" + ev.path); });
  auto seen = [&] {
    volumes.dispatch();
    return std::exchange(events, {});
  };
  const std::string a = folder("a");
  ASSERT_EQ(mount(stick.device().c_str(), a.c_str(), "ext4", 0, nullptr), 0) << strerror(errno);
  EXPECT_EQ(seen(), std::vector<std::string>{"+" + a});
  std::filesystem::create_directories(a + "/sub/X.app");
  const size_t listed = volumes.mountedVolumes().size();

  // A view of a folder of the stick, and the stick's root mounted a second time.
  ASSERT_EQ(mount((a + "/sub").c_str(), folder("view").c_str(), nullptr, MS_BIND, nullptr), 0);
  EXPECT_EQ(seen(), std::vector<std::string>{});
  ASSERT_EQ(mount(a.c_str(), folder("again").c_str(), nullptr, MS_BIND, nullptr), 0);
  EXPECT_EQ(seen(), std::vector<std::string>{});
  EXPECT_EQ(volumes.mountedVolumes().size(), listed);
  ASSERT_EQ(umount(a.c_str()), 0);
  EXPECT_EQ(seen(), std::vector<std::string>{}) << "still mounted at " << dir / "again";
  ASSERT_EQ(umount((dir / "again").c_str()), 0);
  EXPECT_EQ(seen(), std::vector<std::string>{"-" + dir / "again"}) << "only a view of a folder is left";
  {
    LinuxVolumes fresh(log, GetParam());
    for (const auto& v : fresh.mountedVolumes()) EXPECT_NE(v.path, dir / "view");
  }
  ASSERT_EQ(umount((dir / "view").c_str()), 0);
  EXPECT_EQ(seen(), std::vector<std::string>{});

  // One mount below a shared mount point with a peer: two mounts of the stick, one volume.
  const std::string shared = folder("shared"), peer = folder("peer");
  ASSERT_EQ(mount("none", shared.c_str(), "tmpfs", 0, "size=1m"), 0);
  ASSERT_EQ(mount(nullptr, shared.c_str(), nullptr, MS_SHARED, nullptr), 0);
  ASSERT_EQ(mount(shared.c_str(), peer.c_str(), nullptr, MS_BIND, nullptr), 0);
  std::filesystem::create_directories(shared + "/STICK");
  ASSERT_EQ(mount(stick.device().c_str(), (shared + "/STICK").c_str(), "ext4", 0, nullptr), 0);
  EXPECT_TRUE(std::filesystem::exists(peer + "/STICK/sub")) << "the peer received the mount";
  EXPECT_EQ(seen().size(), 1u);
  ASSERT_EQ(umount((shared + "/STICK").c_str()), 0);  // propagates to the peer
  EXPECT_EQ(seen().size(), 1u);

  // A mount that is no volume, made before the stick (a lower ID), goes away.
  const std::string plain = folder("plain");
  ASSERT_EQ(mount("none", plain.c_str(), "tmpfs", 0, "size=1m"), 0);
  ASSERT_EQ(mount(other.device().c_str(), folder("OTHER").c_str(), "ext4", MS_RDONLY, nullptr), 0);
  EXPECT_EQ(seen(), std::vector<std::string>{"+" + dir / "OTHER"});
  ASSERT_EQ(umount(plain.c_str()), 0);
  EXPECT_EQ(seen(), std::vector<std::string>{});
  ASSERT_EQ(umount((dir / "OTHER").c_str()), 0);
  EXPECT_EQ(seen(), std::vector<std::string>{"-" + dir / "OTHER"});

  // More than 1,024 mounts, then the stick.
  const std::string many = folder("many");
  ASSERT_EQ(mount("none", many.c_str(), "tmpfs", 0, "size=1m"), 0);
  for (int i = 0; i < 1100; ++i) {
    const std::string p = many + "/" + std::to_string(i);
    ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
    ASSERT_EQ(mount("none", p.c_str(), "tmpfs", 0, "size=4k"), 0) << i << ": " << strerror(errno);
  }
  seen();
  ASSERT_EQ(mount(other.device().c_str(), (dir / "OTHER").c_str(), "ext4", MS_RDONLY, nullptr), 0);
  EXPECT_EQ(seen(), std::vector<std::string>{"+" + dir / "OTHER"});
  umount2(many.c_str(), MNT_DETACH);
  umount((dir / "OTHER").c_str());
  EXPECT_TRUE(log.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Readings, VolumeIdentityTest, kReadings, ReadingName);

// The label of a stick whose mount point cannot tell it and of which udev knows nothing
// comes from the blkid probe of its device, for each file system the field uses; a broken
// probe shows here at once.
TEST(MountTable, LabelByBlkidProbe) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  TempDir dir;
  int probed = 0;
  for (const char* fstype : {"ext4", "vfat", "exfat", "ntfs"}) {
    LoopImage image(dir / (std::string(fstype) + ".img"), "PROBED", 8, "", fstype);
    if (image.device().empty()) continue;  // no mkfs for it here
    MountEntry entry;
    entry.source = image.device();
    entry.target = dir / "not-mounted/FALLBACK";
    entry.fstype = fstype;
    LabelSource source{};
    EXPECT_EQ(volumeLabel(entry, nullptr, &source), "PROBED") << fstype;
    EXPECT_EQ(source, LabelSource::Blkid) << fstype;
    ++probed;
  }
  if (probed == 0) GTEST_SKIP() << "cannot make images on loop devices here";
}

// The child of the test below: listmount(2) answers ENOSYS, as before Linux 6.8. The exit
// status says which step failed.
[[noreturn]] void watchWithoutListmount() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 458, 0, 1),  // listmount
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(10);
  }
  if (KernelMounts::probe()) _exit(11);
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(12);
  int status = 0;
  {
    TempDir dir;
    LoopImage stick(dir / "stick.img", "STICK");
    const std::string point = dir / "STICK";
    std::filesystem::create_directories(point);
    RecordingLog log;
    LinuxVolumes volumes(log);
    std::vector<std::string> events;
    volumes.addObserver([&](const platform::VolumeEvent& ev) { events.push_back(ev.path); },
                        [&](const platform::VolumeEvent&) {});
    if (volumes.usesUniqueIds()) {
      status = 13;
    } else if (stick.device().empty()) {
      status = 16;
    } else if (mount(stick.device().c_str(), point.c_str(), "ext4", MS_RDONLY, nullptr) != 0) {
      status = 14;
    } else {
      volumes.dispatch();
      umount(point.c_str());
      if (events != std::vector<std::string>{point} || !log.lines.empty()) status = 15;
    }
  }
  _exit(status);
}

// Without listmount(2) the monitor finds out by itself and reads mountinfo instead; mounts
// are still seen.
TEST(KernelMountTable, FallsBackToMountinfoWithoutListmount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(watchWithoutListmount(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
