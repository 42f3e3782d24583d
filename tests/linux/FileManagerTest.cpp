/*
 * Exercises LinuxFileManager on real files in a temporary folder: copy, remove, create, replace
 * and the naming of temporary paths. Calls that can fail return a bool and put the reason in the
 * shared error string, so the tests check both the system's wording and what is left on disk. The
 * first two tests copy the tree built by makeTree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/FileManager.h"
#include "TempDir.h"

using platform::linux_impl::LinuxFileManager;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, setuid, setgid and sticky bits.
mode_t modeOf(const std::string& p) {
  struct stat st{};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A bundle-like tree: nested folders, an executable, a private file, links in and out.
void makeTree(const TempDir& dir) {
  writeText(dir / "src/X.app/Contents/Info.plist", "<plist/>");
  writeText(dir / "src/X.app/Contents/MacOS/X", "#!/bin/sh\n");
  // An explicit chmod gives the exact mode whatever the umask is.
  chmod((dir / "src/X.app/Contents/MacOS/X").c_str(), 0755);
  writeText(dir / "src/X.app/Contents/secret", "s");
  chmod((dir / "src/X.app/Contents/secret").c_str(), 0600);
  symlink("MacOS/X", (dir / "src/X.app/Contents/link-in").c_str());
  symlink("/etc/passwd", (dir / "src/X.app/Contents/link-out").c_str());
  // 0750 is not what a folder gets under the common umask 022 (0755), so a copy that forgets
  // folder modes is noticed.
  chmod((dir / "src/X.app/Contents/MacOS").c_str(), 0750);
}

TEST(FileManager, CopiesTreeWithModesAndLinksAsLinks) {
  TempDir dir;
  makeTree(dir);
  LinuxFileManager fm;
  std::string error;
  // The copy does not create the missing "dst" folder itself; the same call succeeds once the
  // folder exists.
  ASSERT_TRUE(fm.copyItemAtPath(dir / "src/X.app", dir / "dst/X.app", error) == false);  // parent missing
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  ASSERT_TRUE(fm.createDirectoryAtPath(dir / "dst", error)) << error;
  ASSERT_TRUE(fm.copyItemAtPath(dir / "src/X.app", dir / "dst/X.app", error)) << error;
  EXPECT_EQ(readText(dir / "dst/X.app/Contents/MacOS/X"), "#!/bin/sh\n");
  EXPECT_EQ(modeOf(dir / "dst/X.app/Contents/MacOS/X"), 0755u);
  EXPECT_EQ(modeOf(dir / "dst/X.app/Contents/secret"), 0600u);
  EXPECT_EQ(modeOf(dir / "dst/X.app/Contents/MacOS"), 0750u);
  char buf[256] = {};
  // readlink writes no terminating zero, so the buffer starts zeroed and its last byte is held
  // back.
  ASSERT_GT(readlink((dir / "dst/X.app/Contents/link-out").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "/etc/passwd");
  // "MacOS/X" is shorter than "/etc/passwd"; without clearing, the buffer would read
  // "MacOS/Xsswd".
  memset(buf, 0, sizeof buf);
  ASSERT_GT(readlink((dir / "dst/X.app/Contents/link-in").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "MacOS/X");
}

TEST(FileManager, CopyRefusesExistingTargetAndCleansUpAfterFailure) {
  TempDir dir;
  makeTree(dir);
  LinuxFileManager fm;
  std::string error;
  // The target is a plain file while the source is a folder: an existing entry of another kind
  // blocks the copy too.
  writeText(dir / "dst/X.app", "keep");
  EXPECT_FALSE(fm.copyItemAtPath(dir / "src/X.app", dir / "dst/X.app", error));
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;
  EXPECT_EQ(readText(dir / "dst/X.app"), "keep");

  // An unreadable file half-way through: the error names it and no partial copy remains.
  if (geteuid() != 0) {
    // Mode 0 stops only an ordinary user. Root could still read the file and the copy would
    // succeed, hence the check on geteuid.
    chmod((dir / "src/X.app/Contents/secret").c_str(), 0);
    EXPECT_FALSE(fm.copyItemAtPath(dir / "src/X.app", dir / "dst/Y.app", error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_FALSE(fm.fileExistsAtPath(dir / "dst/Y.app"));
  }
  EXPECT_FALSE(fm.copyItemAtPath(dir / "src/missing", dir / "dst/Z.app", error));
  EXPECT_NE(error.find("src/missing: No such file or directory"), std::string::npos) << error;
}

TEST(FileManager, RemoveDoesNotFollowLinks) {
  TempDir dir;
  writeText(dir / "outside/precious", "p");
  writeText(dir / "tree/a/b/file", "f");
  // A removal that walked through this link would delete outside/precious.
  symlink((dir / "outside").c_str(), (dir / "tree/a/link").c_str());
  LinuxFileManager fm;
  std::string error;
  ASSERT_TRUE(fm.removeItemAtPath(dir / "tree", error)) << error;
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "tree"));
  EXPECT_EQ(readText(dir / "outside/precious"), "p");
  // Removing nothing fails with the OS's words.
  EXPECT_FALSE(fm.removeItemAtPath(dir / "tree", error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos);
  // A link itself is removed, not its target.
  symlink((dir / "outside").c_str(), (dir / "lnk").c_str());
  ASSERT_TRUE(fm.removeItemAtPath(dir / "lnk", error)) << error;
  EXPECT_EQ(readText(dir / "outside/precious"), "p");
}

TEST(FileManager, ExistsCreateAndReplace) {
  TempDir dir;
  LinuxFileManager fm;
  std::string error;
  symlink("nowhere", (dir / "dangling").c_str());
  // The link counts as existing although its target does not, so the check has to look at the link
  // itself.
  EXPECT_TRUE(fm.fileExistsAtPath(dir / "dangling"));
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "absent"));

  ASSERT_TRUE(fm.createDirectoryAtPath(dir / "a/b/c", error)) << error;
  ASSERT_TRUE(fm.createDirectoryAtPath(dir / "a/b/c", error)) << error;  // already there
  writeText(dir / "file", "x");
  // "file" is a regular file, so no folder can be made below it.
  EXPECT_FALSE(fm.createDirectoryAtPath(dir / "file/sub", error));
  EXPECT_FALSE(error.empty());

  // Replace an existing tree, then into an empty place.
  writeText(dir / "ws/T.app/old", "old");
  writeText(dir / "ws/new/fresh", "new");
  // The first path is the place to fill, the second the new content. The new tree is moved, not
  // merged: "old" is gone and "ws/new" no longer exists.
  ASSERT_TRUE(fm.replaceItemAtPath(dir / "ws/T.app", dir / "ws/new", error)) << error;
  EXPECT_EQ(readText(dir / "ws/T.app/fresh"), "new");
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "ws/T.app/old"));
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "ws/new"));
  writeText(dir / "ws/new2/f", "2");
  ASSERT_TRUE(fm.replaceItemAtPath(dir / "ws/U.app", dir / "ws/new2", error)) << error;
  EXPECT_EQ(readText(dir / "ws/U.app/f"), "2");

  std::string t1 = fm.temporaryPathIn(dir.path(), ".tmp-");
  std::string t2 = fm.temporaryPathIn(dir.path(), ".tmp-");
  // The names differ although nothing was created at the first one, so uniqueness cannot come from
  // looking at the disk alone.
  EXPECT_NE(t1, t2);
  EXPECT_EQ(t1.rfind(dir / ".tmp-", 0), 0u);
  EXPECT_FALSE(fm.fileExistsAtPath(t1));
}

TEST(FileManager, CopiesLargeFilesWithinAndAcrossFileSystems) {
  TempDir dir;
  // 3 MiB plus 17 bytes is 3145745, so a copy in power-of-two blocks ends with a partial one.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern starts 0, 131, 11 and repeats after 251 bytes. As 251 divides no power of two, a
  // block written at the wrong block offset changes the content.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  writeText(dir / "big", big);
  LinuxFileManager fm;
  std::string error;
  ASSERT_TRUE(fm.copyItemAtPath(dir / "big", dir / "big2", error)) << error;
  EXPECT_EQ(readText(dir / "big2"), big);

  // From tmpfs to the temporary folder's file system: the kernel copy says EXDEV and the
  // copy carries on with reads and writes, in nested folders too.
  char shm[] = "/dev/shm/dm-copy-XXXXXX";
  // mkdtemp replaces the X characters in place, so shm holds the real path from here on.
  ASSERT_NE(mkdtemp(shm), nullptr);
  const std::string src = std::string(shm) + "/X.app";
  writeText(src + "/Contents/MacOS/X", big);
  writeText(src + "/Contents/Info.plist", "<plist/>");
  // The result is kept and asserted after the clean-up, because a failing ASSERT leaves the test
  // at once and would leave the folder in /dev/shm. The separate "ignored" string keeps the copy's
  // error for the message.
  const bool copied = fm.copyItemAtPath(src, dir / "X.app", error);
  std::string ignored;
  fm.removeItemAtPath(shm, ignored);
  ASSERT_TRUE(copied) << error;
  EXPECT_EQ(readText(dir / "X.app/Contents/MacOS/X"), big);
  EXPECT_EQ(readText(dir / "X.app/Contents/Info.plist"), "<plist/>");
}

}  // namespace
