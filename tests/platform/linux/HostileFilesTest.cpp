// Files a dongle (or a killed writer) can leave where the monitor expects ordinary ones:
// pipes, devices, links leading out of a bundle, stale temporary files.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"
#include "platform/linux/apps/Bundles.h"
#include "platform/linux/base/OpenBeneath.h"
#include "platform/linux/base/WholeFile.h"
#include "platform/linux/files/FileManager.h"
#include "platform/linux/settings/PropertyLists.h"
#include "platform/linux/settings/UserDefaults.h"
#include "platform/linux/trust/SignedBundle.h"

using namespace platform::linux_impl;

namespace {

std::string infoPlist(const std::string& exe, const std::string& version = "1.0") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>" + exe + "</string>"
         "<key>CFBundleVersion</key><string>" + version + "</string></dict></plist>\n";
}

int entriesIn(const std::string& folder) {
  int n = 0;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// A process id that no process has any more.
pid_t deadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

TEST(HostileFiles, NonRegularFilesAreNotReadWhole) {
  TempDir d;
  ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (d / "zero").c_str()), 0);
  writeText(d / "big", std::string(kMaxWholeFileSize + 1, 'x'));
  writeText(d / "small", "text");
  // Each would block for ever or fill the memory if read as a file.
  for (const char* name : {"fifo", "zero", "big"}) {
    std::string error;
    EXPECT_FALSE(readWholeFile(d / name, error)) << name;
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
  std::string error;
  EXPECT_EQ(readWholeFile(d / "small", error), "text");
}

TEST(HostileFiles, BundleInfoPlistThatIsAPipeOrDevice) {
  TempDir d;
  std::filesystem::create_directories(d / "P.app/Contents");
  ASSERT_EQ(mkfifo((d / "P.app/Contents/Info.plist").c_str(), 0600), 0);
  std::filesystem::create_directories(d / "Z.app/Contents");
  ASSERT_EQ(symlink("/dev/zero", (d / "Z.app/Contents/Info.plist").c_str()), 0);
  LinuxBundles bundles;
  for (const char* app : {"P.app", "Z.app"}) {
    EXPECT_EQ(bundles.bundleVersion(d / app), std::nullopt) << app;
    EXPECT_EQ(bundleProgramPath(d / app), std::nullopt) << app;
  }
}

TEST(HostileFiles, ProgramLinkMustStayInsideTheBundle) {
  TempDir d;
  writeText(d / "outside/evil", "#!/bin/sh\n");
  struct Case {
    const char* name;
    const char* linkTarget;  // of Contents/MacOS/Tavelo; null: a plain file
    bool launchable;
  } cases[] = {
      {"plain file", nullptr, true},
      {"link to a file in the bundle", "../Resources/real", true},
      {"absolute link outside", "OUTSIDE", false},
      {"relative link outside", "../../../outside/evil", false},
      {"link to /bin/sh", "/bin/sh", false},
      // Paths that cannot be resolved are refused, never trusted.
      {"link to itself", "Tavelo", false},
      {"dangling link", "../Resources/missing", false},
  };
  for (const Case& c : cases) {
    TempDir b;
    const std::string app = b / "T.app";
    writeText(app + "/Contents/Info.plist", infoPlist("Tavelo"));
    writeText(app + "/Contents/Resources/real", "#!/bin/sh\n");
    std::filesystem::create_directories(app + "/Contents/MacOS");
    if (!c.linkTarget) {
      writeText(app + "/Contents/MacOS/Tavelo", "#!/bin/sh\n");
    } else {
      std::string target = c.linkTarget;
      if (target == "OUTSIDE") target = d / "outside/evil";
      if (target.rfind("../../../outside", 0) == 0) {
        // From T.app/Contents/MacOS up to the folder holding T.app, then across to `d`.
        std::filesystem::create_directories(b / "outside");
        writeText(b / "outside/evil", "#!/bin/sh\n");
      }
      ASSERT_EQ(symlink(target.c_str(), (app + "/Contents/MacOS/Tavelo").c_str()), 0);
    }
    EXPECT_EQ(bundleProgramPath(app).has_value(), c.launchable) << c.name;
  }
  // The bundle reached through a link of its own is still that bundle.
  TempDir b;
  writeText(b / "real/T.app/Contents/Info.plist", infoPlist("Tavelo"));
  writeText(b / "real/T.app/Contents/MacOS/Tavelo", "#!/bin/sh\n");
  ASSERT_EQ(symlink((b / "real/T.app").c_str(), (b / "T.app").c_str()), 0);
  EXPECT_EQ(bundleProgramPath(b / "T.app"), b / "T.app/Contents/MacOS/Tavelo");
}

// Every reader of a dongle's files on `bundle`, reached from the dongle's mount point
// `volume`: all of them read it, or all refuse it (the copy naming the bundle, the signature
// check `refusedAt`, each with `why`). Read as a plain path, it is there either way.
void ExpectEveryReaderOnVolume(const std::string& volume, const std::string& bundle, const std::string& copy,
                               bool readable, const std::string& refusedAt, const std::string& why) {
  LinuxFileManager files;
  LinuxBundles bundles;
  EXPECT_EQ(files.fileExistsOnVolume(volume, bundle), readable);
  EXPECT_EQ(bundles.bundleVersionOnVolume(volume, bundle), readable ? std::optional<std::string>("1.0") : std::nullopt);
  std::string error;
  EXPECT_EQ(files.copyItemFromVolume(volume, bundle, copy, nullptr, error), readable) << error;
  EXPECT_EQ(std::filesystem::exists(copy), readable);
  const auto signature = CheckBundleSignature(bundle, platform::trust::KeySet{}, volume);
  if (readable) {
    EXPECT_EQ(signature.reason, "not signed");
  } else {
    EXPECT_EQ(error, bundle + ": " + why);
    EXPECT_EQ(signature.reason, refusedAt + ": " + why);
  }
  EXPECT_TRUE(files.fileExistsAtPath(bundle));
}

// The folders between a dongle's mount point and its bundle may be links too. Read through
// the volume, a link that leaves it is refused before anything outside is looked up (one
// into a share whose server does not answer would hold the monitor for good); the plain
// forms, used for the workspace, still follow links.
TEST(HostileFiles, DongleFoldersAreReadOnTheVolumeAlone) {
  TempDir d;
  const std::string volume = d / "vol";
  writeText(d / "outside/Tavelo.app/Contents/Info.plist", infoPlist("Tavelo", "1.0"));
  writeText(volume + "/real/Tavelo.app/Contents/Info.plist", infoPlist("Tavelo", "1.0"));
  struct Case {
    const char* name;
    std::string sub;  // where volume/sub leads; empty: a real folder
    bool readable;
  } cases[] = {
      {"a real folder", "", true},
      {"a link within the volume", "real", true},
      {"an absolute link out", d / "outside", false},
      {"a relative link that climbs out", "../outside", false},
      // Absolute links are refused even when they lead back in: the volume may be mounted
      // anywhere, so no absolute target on it means what its author meant.
      {"an absolute link back in", volume + "/real", false},
  };
  LinuxFileManager files;
  LinuxBundles bundles;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(volume + "/sub");
    if (c.sub.empty()) {
      writeText(volume + "/sub/Tavelo.app/Contents/Info.plist", infoPlist("Tavelo", "1.0"));
    } else {
      ASSERT_EQ(symlink(c.sub.c_str(), (volume + "/sub").c_str()), 0);
    }
    ExpectEveryReaderOnVolume(volume, volume + "/sub/Tavelo.app", d / ("copy-" + std::to_string(n++)), c.readable,
                              volume + "/sub", "a symbolic link leads off the volume");
  }
  // A path that is not on the volume is not read through it at all.
  std::string error;
  EXPECT_FALSE(files.fileExistsOnVolume(volume, d / "outside/Tavelo.app"));
  EXPECT_FALSE(files.fileExistsOnVolume(volume, volume + "x/Tavelo.app"));
  EXPECT_FALSE(files.copyItemFromVolume(volume, d / "outside/Tavelo.app", d / "copy-x", nullptr, error));
  EXPECT_EQ(bundles.bundleVersionOnVolume(volume, d / "outside/Tavelo.app"), std::nullopt);
  EXPECT_TRUE(files.fileExistsOnVolume(volume + "/", volume + "/real"));
  EXPECT_TRUE(files.fileExistsOnVolume(volume, volume));
}

// Nor does a path on the volume cross into another file system mounted below it (a share
// mounted on one of its folders, say): each reader refuses it, as it refuses a link that
// leaves. Root only, in a mount namespace of the test's own.
TEST(HostileFiles, DongleFoldersStayOnTheVolumesFileSystem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
  ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
  TempDir d;
  const std::string volume = d / "vol";
  std::filesystem::create_directories(volume);
  ASSERT_EQ(mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
  writeText(volume + "/own/Tavelo.app/Contents/Info.plist", infoPlist("Tavelo", "1.0"));
  std::filesystem::create_directories(volume + "/mounted");
  ASSERT_EQ(mount("tmpfs", (volume + "/mounted").c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
  writeText(volume + "/mounted/Tavelo.app/Contents/Info.plist", infoPlist("Tavelo", "1.0"));
  ASSERT_EQ(symlink("mounted", (volume + "/link").c_str()), 0);
  struct Case {
    const char* name;
    const char* folder;  // on the volume, holding Tavelo.app
    bool readable;
  } cases[] = {
      {"a folder of the volume's own", "own", true},
      {"a folder with another file system mounted on it", "mounted", false},
      {"a link within the volume to that folder", "link", false},
  };
  LinuxFileManager files;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = volume + "/" + c.folder;
    const std::string bundle = folder + "/Tavelo.app";
    EXPECT_EQ(files.fileExistsOnVolume(volume, bundle + "/Contents/Info.plist"), c.readable);
    ExpectEveryReaderOnVolume(volume, bundle, d / ("copy-" + std::to_string(n++)), c.readable, folder,
                              DescribeBeneathError(EXDEV));
  }
  umount2((volume + "/mounted").c_str(), MNT_DETACH);
  umount2(volume.c_str(), MNT_DETACH);
}

TEST(HostileFiles, StaleTemporariesOfKilledWritersAreRemoved) {
  TempDir d;
  const std::string file = d / "com.example.plist";
  const std::string stale = file + ".tmp." + std::to_string(deadPid()) + ".123";
  const std::string live = file + ".tmp." + std::to_string(getppid()) + ".456";
  const std::string other = d / "other.plist.tmp." + std::to_string(deadPid()) + ".7";
  for (const auto& p : {stale, live, other}) writeText(p, "<?xml");
  std::string error;
  ASSERT_TRUE(writeFileAtomically(file, "<plist/>", error)) << error;
  EXPECT_EQ(readText(file), "<plist/>");
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));   // a writer still at work
  EXPECT_TRUE(std::filesystem::exists(other));  // not ours
  EXPECT_EQ(entriesIn(d.path()), 3);
}

TEST(HostileFiles, AtomicWriteKeepsModeAndLeavesNothingOnFailure) {
  TempDir d;
  const std::string file = d / "record.plist";
  writeText(file, "old");
  chmod(file.c_str(), 0600);
  std::string error;
  ASSERT_TRUE(writeFileAtomically(file, "new", error)) << error;
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entriesIn(d.path()), 1);
  // The target is a folder: the rename fails, the folder and nothing else remain.
  std::filesystem::create_directories(d / "dir.plist/x");
  EXPECT_FALSE(writeFileAtomically(d / "dir.plist", "data", error));
  EXPECT_TRUE(std::filesystem::is_directory(d / "dir.plist/x"));
  EXPECT_EQ(entriesIn(d.path()), 2);
}

TEST(HostileFiles, EveryCorruptPreferencesFileIsKeptAside) {
  TempDir d;
  RecordingLog log;
  const std::string file = d / "com.example.plist";
  const char* corrupt[] = {"<plist><dict><key>A", "", "bplist00garbage"};
  for (const char* text : corrupt) {
    writeText(file, text);
    LinuxUserDefaults defaults(file, log);
    defaults.setBool(true, "MonitorActivation");
    ASSERT_TRUE(defaults.synchronize());
  }
  EXPECT_EQ(readText(file + ".corrupt"), corrupt[0]);
  EXPECT_EQ(readText(file + ".corrupt.1"), corrupt[1]);
  EXPECT_EQ(readText(file + ".corrupt.2"), corrupt[2]);
  EXPECT_TRUE(LinuxUserDefaults(file, log).boolForKey("MonitorActivation"));
}

TEST(HostileFiles, PreferencesThatCannotBeReadAreNotReplaced) {
  TempDir d;
  RecordingLog log;
  const std::string file = d / "com.example.plist";
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  LinuxUserDefaults defaults(file, log);
  EXPECT_FALSE(defaults.boolForKey("MonitorActivation"));  // and does not block
  defaults.setBool(true, "MonitorActivation");
  EXPECT_FALSE(defaults.synchronize());
  struct stat st{};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entriesIn(d.path()), 1);
}

}  // namespace
