// Volumes the desktop mounted for another user are that user's, never this user's dongle;
// every other mount keeps today's behaviour.

#include <gtest/gtest.h>

#include <map>

#include "platform/linux/mounts/VolumeOwner.h"

using namespace platform::linux_impl;

// Runs the three functions that decide whose volume a mount is on tables of literal inputs, so no
// real mount or account is needed. The first two tests cover the pieces: a user name taken from a
// media path and a uid taken from an option list. The last one checks the whole decision, with
// accounts held in a map and a callback standing in for the lookup of the root folder's owner.
TEST(VolumeOwner, UdisksMediaFoldersNameTheirUser) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/media/bob/STICK", "bob"},
      {"/run/media/bob/STICK", "bob"},
      {"/media/bob/STICK/inner", "bob"},
      {"/media/bob", std::nullopt},    // the user's folder itself
      {"/media/bob/", std::nullopt},
      {"/media/usb0", std::nullopt},   // an older automounter's place: no user
      {"/media//STICK", std::nullopt},
      {"/mnt/bob/STICK", std::nullopt},
      {"/home/alice/media/bob/STICK", std::nullopt},
      {"/run/mediax/bob/STICK", std::nullopt},
  };
  for (const auto& [path, user] : cases) EXPECT_EQ(MediaFolderUser(path), user) << path;
}

TEST(VolumeOwner, UidOptionIsReadWhole) {
  // 99999999999 fits in 64 bits but not in uid_t: narrowed without a range check, it would come
  // out as uid 1215752191.
  const std::pair<std::string, std::optional<uid_t>> cases[] = {
      {"rw,uid=1001,gid=1001,fmask=0022", 1001},
      {"uid=0", 0},
      {"rw,user_id=1000,group_id=1000", std::nullopt},  // a FUSE mount's owner, not the files'
      {"rw,uid=,gid=5", std::nullopt},
      {"rw,uid=12a", std::nullopt},
      {"rw,uid=99999999999", std::nullopt},
      {"rw,uid=4294967294", 4294967294u},
      {"rw,uid=4294967295", std::nullopt},  // (uid_t)-1: no one
      {"", std::nullopt},
  };
  for (const auto& [options, uid] : cases) EXPECT_EQ(UidOption(options), uid) << options;
}

TEST(VolumeOwner, AnotherUsersVolumeAndEveryOtherMount) {
  const std::map<std::string, uid_t> users{{"alice", 1000}, {"bob", 1001}, {"root", 0}};
  Accounts accounts;
  // A name outside the map gives nullopt; that is how "cdrom" in /media/cdrom/disc comes to be no
  // account.
  accounts.uidOf = [&](const std::string& name) -> std::optional<uid_t> {
    auto it = users.find(name);
    return it == users.end() ? std::nullopt : std::optional<uid_t>(it->second);
  };
  // An unknown uid becomes its digits, so uid=4242 is reported as "4242" rather than as no owner.
  accounts.nameOf = [&](uid_t uid) {
    for (const auto& [name, id] : users) {
      if (id == uid) return name;
    }
    return std::to_string(uid);
  };
  struct Case {
    const char* what;
    std::string path, fstype, options;
    bool network;
    // What the callback returns if it is called. Rows that must not ask still carry a value: the
    // plain ext4 row has 1001 here and expects no other user.
    std::optional<uid_t> rootOwner;
    std::optional<std::string> other;  // for alice (1000)
    bool asksRootOwner;
  };
  // The media path outranks the options: alice's own folder with uid=1001 still expects no other
  // user. Root counts as another user under /media/root, but not through uid=0 on /mnt/stick.
  const Case cases[] = {
      {"bob's udisks mount", "/media/bob/STICK", "ext4", "rw", false, 1001, "bob", false},
      {"bob's, under /run/media", "/run/media/bob/STICK", "ext4", "rw", false, 1001, "bob", false},
      {"root's udisks mount is another user's", "/media/root/STICK", "ext4", "rw", false, 0, "root", false},
      {"alice's own udisks mount", "/media/alice/STICK", "vfat", "rw,uid=1001", false, 1001, std::nullopt, false},
      {"a folder that is no account", "/media/cdrom/disc", "iso9660", "ro", false, 0, std::nullopt, false},
      {"bob's FAT stick by the kernel", "/mnt/stick", "vfat", "rw,uid=1001,gid=1001", false, 1001, "bob", false},
      {"bob's exFAT stick", "/mnt/stick", "exfat", "rw,uid=1001", false, 1001, "bob", false},
      {"bob's NTFS stick through FUSE", "/mnt/stick", "fuseblk", "rw,user_id=0,group_id=0", false, 1001, "bob",
       true},
      {"an unknown user's FAT stick", "/mnt/stick", "vfat", "rw,uid=4242", false, 4242, "4242", false},
      {"root's FAT stick (fstab)", "/mnt/stick", "vfat", "rw,uid=0", false, 0, std::nullopt, false},
      {"alice's FAT stick", "/mnt/stick", "vfat", "rw,uid=1000", false, 1000, std::nullopt, false},
      {"ext4 keeps its own owners", "/mnt/stick", "ext4", "rw", false, 1001, std::nullopt, false},
      {"a network share is never touched", "/mnt/share", "fuse.sshfs", "rw", true, 1001, std::nullopt, false},
      {"a FUSE driver that does not say", "/mnt/stick", "fuse.ntfs-3g", "rw", false, std::nullopt, std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool asked = false;
    // 1000 is alice's uid in the map above, so each row is judged from her side.
    auto owner = OtherUserOfVolume(c.path, c.fstype, c.options, c.network, 1000, accounts, [&] {
      asked = true;
      return c.rootOwner;
    });
    EXPECT_EQ(owner, c.other);
    // The owner alone would not show a needless lookup, so whether the callback ran is checked
    // too.
    EXPECT_EQ(asked, c.asksRootOwner);
  }
}
