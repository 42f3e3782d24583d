/*
 * Checks how a mount table is read from mountinfo text, cut down to volumes and compared with
 * another table to give mounts and unmounts, and how volume labels are decoded and chosen. The
 * diff cases build entries with e and compare the text from describe. The reading tests run on
 * files written to a temporary folder, so the machine's own mounts play no part in them.
 */
#include <gtest/gtest.h>

#include "platform/linux/MountDiff.h"
#include "platform/linux/Volumes.h"
#include "TempDir.h"

using namespace platform::linux_impl;

namespace {

// The defaults give entries the same device, so a case differs only in what it spells out.
MountEntry e(int id, const std::string& target, const std::string& source = "/dev/sdb1", dev_t devno = 2065) {
  return MountEntry{id, devno, source, target, "vfat", "/"};
}

// Gives each change as sign, id and target with a trailing space: a mount of id 31 at /b becomes
// "+31/b ".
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

// A matching id is not enough to call a mount unchanged. If id 30 returns with another device or
// mount point, the result is an unmount of the old entry followed by a mount of the new one.
TEST(MountDiff, PairsByMountIdAndKeepsTableOrder) {
  const DiffCase cases[] = {
      {"nothing changed", {e(30, "/a"), e(31, "/b")}, {e(30, "/a"), e(31, "/b")}, ""},
      {"one mount", {e(30, "/a")}, {e(30, "/a"), e(31, "/b")}, "+31/b "},
      {"one unmount", {e(30, "/a"), e(31, "/b")}, {e(31, "/b")}, "-30/a "},
      {"mounts in table order", {}, {e(40, "/z"), e(35, "/y")}, "+40/z +35/y "},
      {"unmounts before mounts", {e(30, "/a")}, {e(31, "/b")}, "-30/a +31/b "},
      {"replugged at the same mount point gets a new id", {e(30, "/media/S")}, {e(32, "/media/S")},
       "-30/media/S +32/media/S "},
      {"id reused for another device", {e(30, "/media/S", "/dev/sdb1")}, {e(30, "/media/S", "/dev/sdc1", 2081)},
       "-30/media/S +30/media/S "},
      {"id reused at another mount point", {e(30, "/media/A")}, {e(30, "/media/B")}, "-30/media/A +30/media/B "},
      {"two mounts at the same point stay apart", {e(30, "/m")}, {e(30, "/m"), e(33, "/m")}, "+33/m "},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(diffMountTables(c.before, c.after)), c.expected) << c.name;
}

TEST(MountDiff, VolumeRule) {
  // One of the last two flags has to be set for a yes, and the first flag overrides them.
  EXPECT_TRUE(isVolumeMount("/dev/loop3", false, false, true));
  EXPECT_TRUE(isVolumeMount("server:/export", false, true, false));
  EXPECT_FALSE(isVolumeMount("tmpfs", true, false, false));
  EXPECT_FALSE(isVolumeMount("/dev/sda1", true, false, true));  // pseudo wins
  EXPECT_FALSE(isVolumeMount("overlay", false, false, false));
  // A source under /dev does not make a volume by itself.
  EXPECT_FALSE(isVolumeMount("/dev/fuse-thing", false, false, false));
}

TEST(MountTable, ReadsVolumesFromMountinfoInOrder) {
  TempDir dir;
  writeText(dir / "mountinfo",
            "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
            "27 1 259:2 / / rw,relatime - ext4 /dev/dm-test-gone-root rw\n"
            "40 27 0:45 / /tmp rw - tmpfs tmpfs rw\n"
            "55 27 7:0 / /media/user/MY\\040STICK rw - vfat /dev/dm-test-gone-loop rw\n"
            "56 27 0:50 / /mnt/share rw - nfs4 server:/export rw\n");
  auto read = readVolumeTable(dir / "mountinfo");
  ASSERT_TRUE(read);
  const auto& table = *read;
  // The proc and tmpfs rows are dropped; ids 27, 55 and 56 stay in file order.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].id, 27);
  EXPECT_EQ(table[1].id, 55);
  // mountinfo writes a space in a path as octal \040, which has to be decoded before the path is
  // used.
  EXPECT_EQ(table[1].target, "/media/user/MY STICK");
  EXPECT_EQ(table[1].fstype, "vfat");
  EXPECT_EQ(table[2].source, "server:/export");
}

// A table that cannot be read is no table, not an empty one (which would read as every
// volume unmounted).
TEST(MountTable, UnreadableTableIsNone) {
  TempDir dir;
  EXPECT_FALSE(readVolumeTable(dir / "missing"));
  writeText(dir / "empty", "");
  // An empty file counts as unreadable, whereas the table below has a row but no volume and gives
  // a valid, empty result.
  EXPECT_FALSE(readVolumeTable(dir / "empty"));
  writeText(dir / "only-pseudo", "21 27 0:20 / /proc rw,relatime - proc proc rw\n");
  auto pseudo = readVolumeTable(dir / "only-pseudo");
  ASSERT_TRUE(pseudo);
  EXPECT_TRUE(pseudo->empty());
}

TEST(MountTable, DecodesUdevLabels) {
  // Each \x with two hex digits becomes one byte, so \x20 is a space; incomplete or invalid
  // escapes stay as they are. The expected "BER" is a separate literal because B and E are hex
  // digits and would be read as part of \x9c.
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
  // With no label to be had from the device, the last part of the mount point is used, and source
  // reports that choice.
  EXPECT_EQ(volumeLabel(entry, nullptr, &source), "FALLBACK");
  EXPECT_EQ(source, LabelSource::MountPoint);
  std::filesystem::remove_all(tmpl);
}

}  // namespace
