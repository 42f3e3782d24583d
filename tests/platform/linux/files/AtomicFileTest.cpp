#include <gtest/gtest.h>
#include <dirent.h>
#include <libmount/libmount.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/LoopImage.h"
#include "tests/support/TempDir.h"
#include "platform/linux/files/AtomicFile.h"

using namespace platform::linux_impl;

namespace {

int entriesIn(const std::string& folder) {
  int n = 0;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.');
  closedir(d);
  return n;
}

TEST(AtomicFile, FlushMayWaitOnlyWhereRenameKeepsDataOrder) {
  struct Case {
    const char* fstype;
    const char* options;
    bool deferred;
  } cases[] = {
      {"ext4", "rw,relatime", true},
      {"ext4", "rw,data=ordered", true},
      {"ext4", "rw,data=journal", true},
      {"ext4", "rw,data=writeback", false},
      {"ext4", "rw,noauto_da_alloc,data=ordered", false},
      {"ext3", "rw", true},
      {"ext2", "rw", false},  // no journal: nothing is ordered
      {"tmpfs", "rw,size=100m", true},
      {"xfs", "rw", false},
      {"btrfs", "rw", false},
      {"vfat", "rw", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renameOrdersData(c.fstype, c.options), c.deferred) << c.fstype << " " << c.options;
  }
}

// The writer asks the kernel about the file's own mount; its answer must be the one the
// mount table gives for the file's file system.
TEST(AtomicFile, DefersTheFlushWhereTheMountTableSaysRenamesAreOrdered) {
  TempDir dir;
  std::vector<std::string> folders = {dir.path()};
  if (access("/dev/shm", W_OK) == 0) folders.push_back("/dev/shm");  // usually tmpfs
  for (const std::string& folder : folders) {
    struct stat st{};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    bool expected = false;
    libmnt_table* table = mnt_new_table_from_file("/proc/self/mountinfo");
    ASSERT_NE(table, nullptr);
    if (libmnt_fs* fs = mnt_table_find_devno(table, st.st_dev, MNT_ITER_BACKWARD)) {
      const char* options = mnt_fs_get_fs_options(fs);
      expected = renameOrdersData(mnt_fs_get_fstype(fs), options ? options : "");
    }
    mnt_unref_table(table);
    const std::string file = folder + "/atomic-file-test." + std::to_string(getpid());
    {
      AtomicFileWriter writer(/*deferFlushWhereSafe=*/true);
      std::string error;
      ASSERT_TRUE(writer.replace(file, "contents", error)) << error;
      EXPECT_EQ(writer.pending(), expected) << folder;
    }
    unlink(file.c_str());
  }
}

TEST(AtomicFile, ReplacesWholeFileKeepingModeAndLeavesNoTemporary) {
  TempDir dir;
  const std::string file = dir / "prefs.plist";
  writeText(file, "old contents");
  chmod(file.c_str(), 0600);
  {
    AtomicFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.replace(file, "new contents", error)) << error;
    // In place before any flush: a program started now reads the new contents.
    EXPECT_EQ(readText(file), "new contents");
    writer.flush();
    EXPECT_FALSE(writer.pending());
    ASSERT_TRUE(writer.replace(file, "newer", error)) << error;
  }  // the destructor flushes what is left
  EXPECT_EQ(readText(file), "newer");
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(entriesIn(dir.path()), 1);
}

// A link at the destination is replaced, never written through, and lends no mode.
TEST(AtomicFile, ReplacesALinkNotItsTarget) {
  TempDir dir;
  const std::string target = dir / "target";
  const std::string link = dir / "list";
  writeText(target, "target");
  chmod(target.c_str(), 04755);
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  const mode_t mask = umask(027);
  std::string error;
  const bool replaced = writeFileAtomically(link, "new", error);
  umask(mask);
  ASSERT_TRUE(replaced) << error;
  struct stat st{};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(readText(link), "new");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_EQ(readText(target), "target");
}

TEST(AtomicFile, FailureLeavesOldFileAndSaysWhy) {
  TempDir dir;
  AtomicFileWriter writer;
  std::string error;
  EXPECT_FALSE(writer.replace(dir / "missing/prefs.plist", "x", error));
  EXPECT_NE(error.find("missing/prefs.plist.tmp"), std::string::npos) << error;
  // A folder in the way of the rename.
  mkdir((dir / "taken").c_str(), 0700);
  writeText(dir / "taken/inside", "keep");
  EXPECT_FALSE(writer.replace(dir / "taken", "x", error));
  EXPECT_EQ(readText(dir / "taken/inside"), "keep");
  EXPECT_EQ(entriesIn(dir.path()), 1);
  EXPECT_FALSE(writer.pending());
}

// Records the flushes and renames in order, passing them on (or failing the flush).
class RecordingCalls : public AtomicFileCalls {
 public:
  int fsync(int fd) override {
    struct stat st{};
    fstat(fd, &st);
    journal.push_back(S_ISDIR(st.st_mode) ? "fsync folder" : "fsync file");
    if (failFsync) {
      errno = EIO;
      return -1;
    }
    return AtomicFileCalls::fsync(fd);
  }
  int rename(const char* from, const char* to) override {
    journal.push_back("rename");
    return AtomicFileCalls::rename(from, to);
  }
  std::vector<std::string> journal;
  bool failFsync = false;
};

TEST(AtomicFile, WriteFlushesTheDataBeforeTheRenameAndTheFolderAfterIt) {
  TempDir dir;
  const std::string file = dir / "FeatureSet.dat";
  for (const bool replacing : {false, true}) {
    RecordingCalls calls;
    std::string error;
    ASSERT_TRUE(writeFileAtomically(file, replacing ? "second" : "first", error, calls)) << error;
    EXPECT_EQ(calls.journal, (std::vector<std::string>{"fsync file", "rename", "fsync folder"}));
  }
  EXPECT_EQ(readText(file), "second");
}

TEST(AtomicFile, FailedFlushKeepsTheOldFile) {
  TempDir dir;
  const std::string file = dir / "prefs.plist";
  writeText(file, "old");
  RecordingCalls calls;
  calls.failFsync = true;
  std::string error;
  EXPECT_FALSE(writeFileAtomically(file, "new", error, calls));
  EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
  EXPECT_EQ(calls.journal, std::vector<std::string>{"fsync file"});  // never renamed
  EXPECT_EQ(readText(file), "old");
  EXPECT_EQ(entriesIn(dir.path()), 1);
}

}  // namespace

namespace {

// On real ext4 mounts (root only): the writer that may defer its flush does so on ext4 in
// its default data=ordered mode, where a rename is committed after the renamed file's data,
// and flushes before the rename where it is not: data=writeback, or without auto_da_alloc.
// The calls are the real ones, watched on their way through.
TEST(AtomicFile, FlushesBeforeTheRenameWhereExt4DoesNotOrderIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
  TempDir dir;
  LoopImage image(dir / "ext4.img", "WRITER", 16);
  if (image.device().empty()) GTEST_SKIP() << "cannot make an ext4 image here";
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"data=ordered", {"rename"}},
      {"data=writeback", {"fsync file", "rename", "fsync folder"}},
      {"noauto_da_alloc", {"fsync file", "rename", "fsync folder"}},
  };
  const std::string point = dir / "mnt";
  std::filesystem::create_directories(point);
  for (const auto& [options, before] : cases) {
    ASSERT_EQ(mount(image.device().c_str(), point.c_str(), "ext4", 0, options), 0) << options << ": " << strerror(errno);
    RecordingCalls calls;
    {
      AtomicFileWriter writer(/*deferFlushWhereSafe=*/true, calls);
      std::string error;
      ASSERT_TRUE(writer.replace(point + "/prefs.plist", options, error)) << error;
      EXPECT_EQ(calls.journal, before) << options;
    }
    EXPECT_EQ(readText(point + "/prefs.plist"), options);
    umount(point.c_str());
  }
}

}  // namespace
