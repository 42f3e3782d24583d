#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "tests/support/LoopImage.h"
#include "tests/support/TempDir.h"
#include "platform/linux/files/BundleCopy.h"
#include "platform/linux/files/FileManager.h"
#include "platform/linux/files/SpaceBudget.h"

using platform::linux_impl::freeInodeMargin;
using platform::linux_impl::freeSpaceMargin;
using platform::linux_impl::kDeepestBundleLevel;
using platform::linux_impl::LinuxFileManager;

namespace {

// Sets the umask for the life of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
  ~ScopedUmask() { umask(m_old); }

 private:
  mode_t m_old;
};

// A chain of `levels` folders named "d" under `root`, made with descriptors so that no
// path grows long; returns false on failure.
bool makeDeepChain(const std::string& root, int levels) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    if (mkdirat(fd, "d", 0755) != 0) break;
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    if (i == levels - 1) {
      int file = openat(next, "leaf", O_WRONLY | O_CREAT, 0644);
      if (file >= 0) close(file);
    }
    close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Descriptors open in this process.
int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n - 3;  // ".", ".." and the listing's own
}

// Lowers the soft limit on open files for the life of the object.
class ScopedFileLimit {
 public:
  explicit ScopedFileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &m_old);
    rlimit lower = m_old;
    lower.rlim_cur = soft;
    setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~ScopedFileLimit() { setrlimit(RLIMIT_NOFILE, &m_old); }

 private:
  rlimit m_old{};
};

mode_t modeOf(const std::string& p) {
  struct stat st{};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A bundle-like tree: nested folders, an executable, a private file, links in and out.
void makeTree(const TempDir& dir) {
  writeText(dir / "src/X.app/Contents/Info.plist", "<plist/>");
  writeText(dir / "src/X.app/Contents/MacOS/X", "#!/bin/sh\n");
  chmod((dir / "src/X.app/Contents/MacOS/X").c_str(), 0755);
  writeText(dir / "src/X.app/Contents/secret", "s");
  chmod((dir / "src/X.app/Contents/secret").c_str(), 0600);
  symlink("MacOS/X", (dir / "src/X.app/Contents/link-in").c_str());
  symlink("/etc/passwd", (dir / "src/X.app/Contents/link-out").c_str());
  chmod((dir / "src/X.app/Contents/MacOS").c_str(), 0750);
}

TEST(FileManager, CopiesTreeWithModesAndLinksAsLinks) {
  ScopedUmask mask(022);
  TempDir dir;
  makeTree(dir);
  LinuxFileManager fm;
  std::string error;
  ASSERT_TRUE(fm.copyItemAtPath(dir / "src/X.app", dir / "dst/X.app", error) == false);  // parent missing
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  ASSERT_TRUE(fm.createDirectoryAtPath(dir / "dst", error)) << error;
  ASSERT_TRUE(fm.copyItemAtPath(dir / "src/X.app", dir / "dst/X.app", error)) << error;
  EXPECT_EQ(readText(dir / "dst/X.app/Contents/MacOS/X"), "#!/bin/sh\n");
  EXPECT_EQ(modeOf(dir / "dst/X.app/Contents/MacOS/X"), 0755u);
  EXPECT_EQ(modeOf(dir / "dst/X.app/Contents/secret"), 0600u);
  EXPECT_EQ(modeOf(dir / "dst/X.app/Contents/MacOS"), 0750u);
  char buf[256] = {};
  ASSERT_GT(readlink((dir / "dst/X.app/Contents/link-out").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "/etc/passwd");
  memset(buf, 0, sizeof buf);
  ASSERT_GT(readlink((dir / "dst/X.app/Contents/link-in").c_str(), buf, sizeof buf - 1), 0);
  EXPECT_STREQ(buf, "MacOS/X");
}

TEST(FileManager, CopyRefusesExistingTargetAndCleansUpAfterFailure) {
  TempDir dir;
  makeTree(dir);
  LinuxFileManager fm;
  std::string error;
  writeText(dir / "dst/X.app", "keep");
  EXPECT_FALSE(fm.copyItemAtPath(dir / "src/X.app", dir / "dst/X.app", error));
  EXPECT_NE(error.find("File exists"), std::string::npos) << error;
  EXPECT_EQ(readText(dir / "dst/X.app"), "keep");

  // An unreadable file half-way through: the error names it and no partial copy remains.
  if (geteuid() != 0) {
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
  EXPECT_TRUE(fm.fileExistsAtPath(dir / "dangling"));
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "absent"));

  ASSERT_TRUE(fm.createDirectoryAtPath(dir / "a/b/c", error)) << error;
  ASSERT_TRUE(fm.createDirectoryAtPath(dir / "a/b/c", error)) << error;  // already there
  writeText(dir / "file", "x");
  EXPECT_FALSE(fm.createDirectoryAtPath(dir / "file/sub", error));
  EXPECT_FALSE(error.empty());

  // Replace an existing tree, then into an empty place.
  writeText(dir / "ws/T.app/old", "old");
  writeText(dir / "ws/new/fresh", "new");
  ASSERT_TRUE(fm.replaceItemAtPath(dir / "ws/T.app", dir / "ws/new", error)) << error;
  EXPECT_EQ(readText(dir / "ws/T.app/fresh"), "new");
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "ws/T.app/old"));
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "ws/new"));
  writeText(dir / "ws/new2/f", "2");
  ASSERT_TRUE(fm.replaceItemAtPath(dir / "ws/U.app", dir / "ws/new2", error)) << error;
  EXPECT_EQ(readText(dir / "ws/U.app/f"), "2");

  std::string t1 = fm.temporaryPathIn(dir.path(), ".tmp-");
  std::string t2 = fm.temporaryPathIn(dir.path(), ".tmp-");
  EXPECT_NE(t1, t2);
  EXPECT_EQ(t1.rfind(dir / ".tmp-", 0), 0u);
  EXPECT_FALSE(fm.fileExistsAtPath(t1));
}

TEST(FileManager, CopiesLargeFilesWithinAndAcrossFileSystems) {
  TempDir dir;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  writeText(dir / "B.app/big", big);
  LinuxFileManager fm;
  std::string error;
  ASSERT_TRUE(fm.copyItemAtPath(dir / "B.app", dir / "B2.app", error)) << error;
  EXPECT_EQ(readText(dir / "B2.app/big"), big);

  // From tmpfs to the temporary folder's file system: the kernel copy says EXDEV and the
  // copy carries on with reads and writes, in nested folders too.
  char shm[] = "/dev/shm/dm-copy-XXXXXX";
  ASSERT_NE(mkdtemp(shm), nullptr);
  const std::string src = std::string(shm) + "/X.app";
  writeText(src + "/Contents/MacOS/X", big);
  writeText(src + "/Contents/Info.plist", "<plist/>");
  const bool copied = fm.copyItemAtPath(src, dir / "X.app", error);
  std::string ignored;
  fm.removeItemAtPath(shm, ignored);
  ASSERT_TRUE(copied) << error;
  EXPECT_EQ(readText(dir / "X.app/Contents/MacOS/X"), big);
  EXPECT_EQ(readText(dir / "X.app/Contents/Info.plist"), "<plist/>");
}

// Modes off a dongle: no set-ID or sticky bits, nothing writable by the group or others,
// the umask applies, and programs directly in Contents/MacOS/ can run.
TEST(FileManager, CopiedModesAreSanitisedAndProgramsExecutable) {
  struct Case {
    const char* path;  // in X.app; a trailing "/" makes a folder
    mode_t source;
    mode_t with022;
    mode_t with077;
  } cases[] = {
      {"Contents/MacOS/X", 0644, 0755, 0700},          // vfat's showexec: no execute bit at all
      {"Contents/MacOS/helper", 0600, 0711, 0700},
      {"Contents/MacOS/owner-only-exec", 0744, 0744, 0700},  // has one: left as it is
      {"Contents/MacOS/setuid", 04755, 0755, 0700},
      {"Contents/MacOS/setgid", 02711, 0711, 0700},
      {"Contents/MacOS/sub/not-a-program", 0644, 0644, 0600},
      {"Contents/Resources/data", 0666, 0644, 0600},
      {"Contents/Resources/sticky", 01644, 0644, 0600},
      {"Contents/Resources/open/", 01777, 0755, 0700},
      {"Contents/Resources/group/", 02775, 0755, 0700},
      {"MacOS/not-in-contents", 0644, 0644, 0600},
  };
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    TempDir dir;
    const std::string src = dir / "src/X.app";
    for (const Case& c : cases) {
      const std::string path = src + "/" + c.path;
      if (path.back() == '/') {
        std::filesystem::create_directories(path);
      } else {
        writeText(path, "x");
      }
    }
    for (const Case& c : cases) ASSERT_EQ(chmod((src + "/" + c.path).c_str(), c.source), 0) << c.path;
    ScopedUmask scoped(mask);
    LinuxFileManager fm;
    std::string error;
    ASSERT_TRUE(fm.copyItemAtPath(src, dir / "X.app", error)) << error;
    for (const Case& c : cases) {
      EXPECT_EQ(modeOf(dir / "X.app/" + c.path), mask == 022 ? c.with022 : c.with077)
          << c.path << " umask " << std::oct << mask;
    }
    EXPECT_EQ(modeOf(dir / "X.app"), mask == 022 ? 0755u : 0700u);
  }
}

// A small stick must not fill the disk: holes stay holes and hard links stay links.
TEST(FileManager, CopyKeepsHolesAndHardLinks) {
  TempDir dir;
  const std::string src = dir / "S.app";
  writeText(src + "/Contents/Resources/sparse", "");
  {
    int fd = open((src + "/Contents/Resources/sparse").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const off_t far = off_t{1} << 40;  // 1 TiB
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "middle", 6, far / 2), 6);
    ASSERT_EQ(ftruncate(fd, far), 0);
    close(fd);
  }
  writeText(src + "/Contents/Resources/shared", std::string(100000, 's'));
  for (int i = 0; i < 200; ++i) {
    const std::string name = src + "/Contents/Resources/links/" + std::to_string(i);
    if (i == 0) std::filesystem::create_directories(src + "/Contents/Resources/links");
    ASSERT_EQ(link((src + "/Contents/Resources/shared").c_str(), name.c_str()), 0);
  }
  LinuxFileManager fm;
  std::string error;
  ASSERT_TRUE(fm.copyItemAtPath(src, dir / "T.app", error)) << error;

  struct stat st{};
  ASSERT_EQ(stat((dir / "T.app/Contents/Resources/sparse").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t{1} << 40);
  EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were filled";
  int fd = open((dir / "T.app/Contents/Resources/sparse").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[6] = {};
  EXPECT_EQ(pread(fd, buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "head");
  EXPECT_EQ(pread(fd, buf, 6, (off_t{1} << 40) / 2), 6);
  EXPECT_EQ(std::string(buf, 6), "middle");
  EXPECT_EQ(pread(fd, buf, 6, 4096 * 16), 6);
  EXPECT_EQ(std::string(buf, 6), std::string(6, '\0'));
  close(fd);

  ASSERT_EQ(stat((dir / "T.app/Contents/Resources/shared").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 201u);
  const ino_t shared = st.st_ino;
  ASSERT_EQ(stat((dir / "T.app/Contents/Resources/links/199").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, shared);
  EXPECT_EQ(readText(dir / "T.app/Contents/Resources/links/57"), std::string(100000, 's'));
}

// Bundles the copy refuses: nothing is created, and the error names the file and reason.
TEST(FileManager, CopyRefusesLinksFilesAndTooDeepTrees) {
  TempDir dir;
  writeText(dir / "real/X.app/Contents/Info.plist", "<plist/>");
  symlink((dir / "real/X.app").c_str(), (dir / "Link.app").c_str());
  writeText(dir / "File.app", "x");
  std::filesystem::create_directories(dir / "Deep.app");
  ASSERT_TRUE(makeDeepChain(dir / "Deep.app", kDeepestBundleLevel + 1));
  std::filesystem::create_directories(dir / "AtTheBound.app");
  ASSERT_TRUE(makeDeepChain(dir / "AtTheBound.app", kDeepestBundleLevel));  // a folder at exactly the level
  std::filesystem::create_directories(dir / "Fifo.app/Contents");
  ASSERT_EQ(mkfifo((dir / "Fifo.app/Contents/pipe").c_str(), 0600), 0);
  const std::pair<const char*, const char*> cases[] = {
      {"Link.app", "Link.app: is a symbolic link"},
      {"File.app", "File.app: Not a directory"},
      {"Deep.app", "levels and is not copied"},
      {"AtTheBound.app", "levels and is not copied"},
      {"Fifo.app", "Fifo.app/Contents/pipe: not a file, folder or link"},
  };
  std::filesystem::create_directories(dir / "out");
  LinuxFileManager fm;
  for (auto [name, message] : cases) {
    std::string error;
    const int before = openDescriptors();
    {
      ScopedFileLimit limit(1024);  // systemd's default for services
      EXPECT_FALSE(fm.copyItemAtPath(dir / name, dir / "out/T.app", error)) << name;
    }
    EXPECT_NE(error.find(message), std::string::npos) << name << ": " << error;
    EXPECT_FALSE(fm.fileExistsAtPath(dir / "out/T.app")) << name;
    EXPECT_EQ(openDescriptors(), before) << name;
  }
  std::string error;
  ASSERT_TRUE(fm.removeItemAtPath(dir / "Deep.app", error)) << error;
}

// The deepest tree the copy accepts is copied; the removal of any depth needs only a few
// descriptors (an older monitor could leave deeper trees behind).
TEST(FileManager, DeepTreesCopyAndRemoveWithFewDescriptors) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Ok.app");
  ASSERT_TRUE(makeDeepChain(dir / "Ok.app", kDeepestBundleLevel - 1));
  LinuxFileManager fm;
  std::string error;
  {
    ScopedFileLimit limit(1024);
    ASSERT_TRUE(fm.copyItemAtPath(dir / "Ok.app", dir / "Copy.app", error)) << error;
  }
  std::string leaf = dir / "Copy.app";
  for (int i = 0; i < kDeepestBundleLevel - 1; ++i) leaf += "/d";
  EXPECT_TRUE(fm.fileExistsAtPath(leaf + "/leaf"));

  std::filesystem::create_directories(dir / "Old.app");
  ASSERT_TRUE(makeDeepChain(dir / "Old.app", 2100));  // paths beyond PATH_MAX
  chmod((dir / "Old.app/d/d").c_str(), 0500);  // read-only folders go as well
  {
    ScopedFileLimit limit(16);
    EXPECT_TRUE(fm.removeItemAtPath(dir / "Old.app", error)) << error;
    EXPECT_TRUE(fm.removeItemAtPath(dir / "Copy.app", error)) << error;
  }
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "Old.app"));
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "Copy.app"));
}

// Only names the temporary paths can have are removed; a link among them goes, not its
// target.
TEST(FileManager, RemovesOnlyItsOwnTemporaries) {
  TempDir dir;
  LinuxFileManager fm;
  const std::string ws = dir / "ws";
  const std::string made = fm.temporaryPathIn(ws, ".T.app.copy-");
  writeText(made + "/Contents/Info.plist", "x");
  writeText(ws + "/.T.app.copy-0a1b2c3d/deep/file", "x");
  writeText(dir / "outside/precious", "p");
  symlink((dir / "outside").c_str(), (ws + "/.T.app.copy-zzzzzzzz").c_str());
  const char* kept[] = {"T.app/file", ".T.app.copy-abc/file", ".T.app.copy-ABCDEFGH/file",
                        ".T.app.copy-0a1b2c3d4/file", ".U.app.copy-0a1b2c3d/file", ".replaced-0a1b2c3d/file"};
  for (const char* k : kept) writeText(ws + "/" + k, "keep");
  std::string error;
  ASSERT_TRUE(fm.removeTemporaryItemsIn(ws, ".T.app.copy-", error)) << error;
  EXPECT_FALSE(fm.fileExistsAtPath(made));
  EXPECT_FALSE(fm.fileExistsAtPath(ws + "/.T.app.copy-0a1b2c3d"));
  EXPECT_FALSE(fm.fileExistsAtPath(ws + "/.T.app.copy-zzzzzzzz"));
  EXPECT_EQ(readText(dir / "outside/precious"), "p");
  for (const char* k : kept) EXPECT_EQ(readText(ws + "/" + k), "keep") << k;
  ASSERT_TRUE(fm.removeTemporaryItemsIn(ws, ".replaced-", error)) << error;
  EXPECT_FALSE(fm.fileExistsAtPath(ws + "/.replaced-0a1b2c3d"));
  // No folder yet: nothing to do.
  EXPECT_TRUE(fm.removeTemporaryItemsIn(dir / "none", ".replaced-", error)) << error;
}

}  // namespace

namespace {

// The child of the test below: renameat2 answers EINVAL, as on file systems without the
// exchange; the exit status says which step failed.
[[noreturn]] void replaceBareNamesWithoutExchange(const std::string& folder) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(10);
  }
  if (chdir(folder.c_str()) != 0) _exit(11);
  LinuxFileManager fm;
  std::string error;
  if (!fm.replaceItemAtPath("T.app", "new", error)) _exit(12);
  if (readText("T.app/fresh") != "new" || fm.fileExistsAtPath("new")) _exit(13);
  // Nothing was put aside anywhere but beside the target, and nothing is left there.
  if (DIR* d = opendir(".")) {
    int n = 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    if (n != 1) _exit(14);
  }
  _exit(0);
}

}  // namespace

// Where the exchange is missing, the old tree is moved aside beside the target, also when
// the target is a bare name (relative to the working folder).
TEST(FileManager, ReplacesBareNamesWithoutTheExchange) {
  TempDir dir;
  writeText(dir / "T.app/old", "old");
  writeText(dir / "new/fresh", "new");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(replaceBareNamesWithoutExchange(dir.path()), ::testing::ExitedWithCode(0), "");
}

namespace {

// Records what a copy tells, and refuses the entries it is told to.
class RecordingObserver : public platform::CopyObserver {
 public:
  bool WantsBytes() const override { return m_wantsBytes; }
  void OnStart(uint64_t totalBytes) override { m_total = totalBytes; }
  bool OnEntry(const platform::CopiedEntry& entry, std::string& reason) override {
    m_entries.emplace_back(entry.path);
    if (entry.type == platform::CopiedType::Link) m_links[std::string(entry.path)] = entry.linkTarget;
    if (std::string(entry.path) == m_refuse) {
      reason = "not in the manifest";
      return false;
    }
    return true;
  }
  bool OnBytes(uint64_t offset, const char* data, size_t size, std::string&) override {
    std::string& file = m_bytes[m_entries.back()];
    if (file.size() < offset) file.resize(offset, '\0');  // a hole
    file.replace(offset, size, data, size);
    return true;
  }
  bool OnFileEnd(const platform::CopiedEntry& entry, std::string& reason) override {
    if (m_wantsBytes && entry.sameAs.empty()) m_bytes[std::string(entry.path)].resize(entry.size, '\0');  // a trailing hole
    if (!entry.sameAs.empty()) m_sameAs[std::string(entry.path)] = entry.sameAs;
    if (std::string(entry.path) == m_refuseAtEnd) {
      reason = "hash differs";
      return false;
    }
    return true;
  }
  void OnProgress(uint64_t done, uint64_t total) override {
    EXPECT_GE(done, m_lastDone);
    EXPECT_LE(done, total);
    m_lastDone = done;
  }

  bool m_wantsBytes = true;
  std::string m_refuse, m_refuseAtEnd;
  uint64_t m_total = 0, m_lastDone = 0;
  std::vector<std::string> m_entries;
  std::map<std::string, std::string> m_bytes, m_links, m_sameAs;
};

}  // namespace

// The observer sees every entry before it is made, exactly the bytes that are written
// (holes as zeros), links with their targets, hard links as such, and progress up to the
// total; a refusal stops the copy and leaves nothing behind.
TEST(FileManager, CopyObserverSeesTheWrittenBytesAndMayRefuse) {
  TempDir dir;
  makeTree(dir);
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  writeText(dir / "src/X.app/Contents/Resources/big", big);
  {
    int fd = open((dir / "src/X.app/Contents/Resources/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "tail", 4, 1 << 20), 4);
    ASSERT_EQ(ftruncate(fd, (1 << 21) + 5), 0);
    close(fd);
  }
  ASSERT_EQ(link((dir / "src/X.app/Contents/Resources/big").c_str(), (dir / "src/X.app/Contents/big2").c_str()), 0);
  LinuxFileManager fm;
  std::string error;

  for (bool wantsBytes : {true, false}) {
    RecordingObserver seen;
    seen.m_wantsBytes = wantsBytes;
    const std::string target = dir / (wantsBytes ? "A.app" : "B.app");
    ASSERT_TRUE(fm.copyItemAtPath(dir / "src/X.app", target, seen, error)) << error;
    EXPECT_EQ(seen.m_entries.size(), 11u);  // Contents; in it 5 and big2; MacOS/X; Resources/big, sparse
    EXPECT_EQ(seen.m_links["Contents/link-out"], "/etc/passwd");
    EXPECT_EQ(seen.m_sameAs["Contents/big2"].empty() + seen.m_sameAs["Contents/Resources/big"].empty(), 1)
        << "one of the two names is the other's hard link";
    EXPECT_EQ(seen.m_lastDone, seen.m_total);
    EXPECT_EQ(seen.m_total, big.size() + (1u << 21) + 5 + 8 + 10 + 1);
    if (wantsBytes) {
      for (const char* file : {"Contents/Resources/big", "Contents/Resources/sparse", "Contents/MacOS/X"}) {
        EXPECT_EQ(seen.m_bytes[file], readText(target + "/" + file)) << file;
      }
    } else {
      EXPECT_TRUE(seen.m_bytes.empty());
    }
  }

  RecordingObserver refusing;
  refusing.m_refuse = "Contents/link-in";
  EXPECT_FALSE(fm.copyItemAtPath(dir / "src/X.app", dir / "C.app", refusing, error));
  EXPECT_EQ(error, dir / "src/X.app/Contents/link-in: not in the manifest");
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "C.app"));

  RecordingObserver refusingAtEnd;
  refusingAtEnd.m_refuseAtEnd = "Contents/MacOS/X";
  EXPECT_FALSE(fm.copyItemAtPath(dir / "src/X.app", dir / "D.app", refusingAtEnd, error));
  EXPECT_EQ(error, dir / "src/X.app/Contents/MacOS/X: hash differs");
  EXPECT_FALSE(fm.fileExistsAtPath(dir / "D.app"));
}

// The margins a copy leaves free: 5% of the file system, at most 1 GiB of bytes and 65,536
// inodes.
TEST(SpaceBudget, Margins) {
  constexpr uint64_t MiB = uint64_t{1} << 20, GiB = uint64_t{1} << 30;
  const std::pair<uint64_t, uint64_t> bytes[] = {
      {0, 0},
      {100 * MiB, 5 * MiB},
      {GiB, 53687091},  // 51.2 MiB
      {20 * GiB, GiB},
      {20 * GiB + 20, GiB},
      {100 * GiB, GiB},
      {uint64_t{1} << 50, GiB},
  };
  for (auto [size, margin] : bytes) EXPECT_EQ(freeSpaceMargin(size), margin) << size;
  const std::pair<uint64_t, uint64_t> inodes[] = {
      {0, 0}, {5000, 250}, {65536, 3276}, {20 * 65536, 65536}, {uint64_t{1} << 32, 65536},
  };
  for (auto [count, margin] : inodes) EXPECT_EQ(freeInodeMargin(count), margin) << count;
}

namespace {

// Runs `body` in a child as uid/gid 2001 (an ordinary user) and returns its exit status.
template <typename Body>
int asOrdinaryUser(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(2001) != 0 || setuid(2001) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

}  // namespace

// Budgets on real ext4 file systems (root only; the copy itself runs as an ordinary user):
// a bundle that fits the free blocks but not those an ordinary user may use (the rest are
// kept for root), and one with more entries than the free inodes allow, are refused in one
// line before anything is created.
TEST(SpaceBudget, RefusedBeforeAnythingIsCreated) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // 64 MiB with half of it kept for root; 512 inodes.
  LoopImage reserved(dir / "reserved.img", "RESERVED", 64, "-m 50 -N 4096");
  LoopImage fewInodes(dir / "inodes.img", "INODES", 64, "-m 0 -N 512");
  if (reserved.device().empty() || fewInodes.device().empty()) GTEST_SKIP() << "cannot make ext4 images here";
  struct Case {
    const LoopImage* image;
    const char* bundle;
    const char* says;
  } cases[] = {
      {&reserved, "Big.app", "MiB must stay free; nothing was copied"},
      {&fewInodes, "Many.app", "inodes (files, folders and links)"},
  };
  // 40 MiB of data: below the free blocks less the margin, above what an ordinary user has.
  writeText(dir / "Big.app/Contents/Resources/data", std::string(40 << 20, 'd'));
  for (int i = 0; i < 1000; ++i) writeText(dir / ("Many.app/Contents/Resources/" + std::to_string(i)), "");
  for (const Case& c : cases) {
    const std::string target = dir / (std::string("ws-") + c.bundle);
    std::filesystem::create_directories(target);
    ASSERT_EQ(mount(c.image->device().c_str(), target.c_str(), "ext4", 0, nullptr), 0) << strerror(errno);
    ASSERT_EQ(chown(target.c_str(), 2001, 2001), 0);
    struct statvfs fs{};
    ASSERT_EQ(statvfs(target.c_str(), &fs), 0);
    if (c.image == &reserved) {
      ASSERT_GT((fs.f_bfree * fs.f_frsize) - freeSpaceMargin(fs.f_blocks * fs.f_frsize), uint64_t{40} << 20)
          << "fixture: fits the free blocks";
      ASSERT_LT(fs.f_bavail * fs.f_frsize, uint64_t{40} << 20) << "fixture: not those of an ordinary user";
    } else {
      ASSERT_GT(fs.f_bavail * fs.f_frsize, uint64_t{8} << 20) << "fixture: bytes are plenty";
      ASSERT_LT(fs.f_favail, 1000u) << "fixture: inodes are not";
    }
    const int status = asOrdinaryUser([&] {
      LinuxFileManager fm;
      std::string error;
      if (fm.copyItemAtPath(dir / c.bundle, target + "/" + c.bundle, error)) return 1;
      if (error.find(c.says) == std::string::npos || error.find('\n') != std::string::npos) {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
      }
      return 0;
    });
    EXPECT_EQ(status, 0) << c.bundle;
    // Nothing was created: the file system holds what mkfs put there and nothing else.
    struct statvfs after{};
    ASSERT_EQ(statvfs(target.c_str(), &after), 0);
    EXPECT_EQ(after.f_ffree, fs.f_ffree) << c.bundle;
    EXPECT_FALSE(std::filesystem::exists(target + "/" + c.bundle)) << c.bundle;
    umount(target.c_str());
  }
}
