// The workspace copy and the launch, against a real temporary folder.

#include <filesystem>

#include "tests/monitor/MonitorFixture.h"
#include "tests/support/ParamNames.h"

namespace monitor_test {
namespace {

using ::testing::ElementsAre;
using platform::fake::WriteBundle;
using platform::fake::WriteFile;
namespace fs = std::filesystem;

// Adds the two steps of a launch, PlanLaunch and LaunchScreenShare, to the fakes of MonitorTest.
// SetDrive has to come before Launch: it installs the one profile that accepts the volume and
// keeps the path that Launch plans with.
class LaunchTest : public MonitorTest {
 protected:
  // A profile that takes the dongle at `drivePath`, and its drive record, as the matching
  // makes them.
  void SetDrive(const std::string& drivePath, bool copyFile) {
    // Must run before the drive record is made, which takes its profile from index 0 of the list
    // filled here.
    SetProfiles({MakeProfile(false, std::nullopt, copyFile)});
    m_drivePath = drivePath;
    auto drive = std::make_unique<DriveInfo>();
    drive->pdData = delegate.m_listAllProfiles()[0];
    drive->driveUrl = FileURL(drivePath);
    drive->activation = true;
    delegate.setM_ActivateDrive(std::move(drive));
  }

  // The launch for that dongle, planned as a mount event plans it.
  void Launch() {
    // The name D is the same for every path; it does not matter because the profile has no label
    // test.
    LaunchPlan plan = delegate.PlanLaunch(LaunchRule::kMountEvent, {{m_drivePath, std::string("D"), 1000, true}});
    delegate.LaunchScreenShare(plan);
  }

  std::optional<std::string> WorkspaceVersion() { return fake.bundles.bundleVersion(WorkspaceBundle()); }

  // Entries of the workspace folder (to see that no temporary copy is left behind).
  std::vector<std::string> WorkspaceEntries() const {
    std::vector<std::string> names;
    // Names with a leading dot are listed too, so temporary copies show up. A missing folder makes
    // the iterator throw, so tests that expect none use fs::exists.
    for (const auto& entry : fs::directory_iterator(WorkspaceFolder())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::string m_drivePath;
};

struct RunningCase {
  std::string executable;
  bool running;
};

void PrintTo(const RunningCase& c, std::ostream* os) {
  *os << c.executable << (c.running ? " (running)" : " (not running)");
}

class RunningInstanceTest : public LaunchTest, public ::testing::WithParamInterface<RunningCase> {};

TEST_P(RunningInstanceTest, RunningInstanceIsRecognisedByItsBundleFolder) {
  const std::string dongle = MakeDongle("D");
  SetDrive(dongle, true);
  // The shell comes first so that the search has to pass over a process that does not match and
  // still report pid 4242, not 17.
  fake.workspace.running = {{"/usr/bin/bash", 17}, {GetParam().executable, 4242}};
  Launch();
  if (GetParam().running) {
    // One line says why nothing follows, naming the running program.
    ASSERT_EQ(fake.log.lines.size(), 1u);
    EXPECT_EQ(fake.log.lines[0], "Tavelo already running- path: " + GetParam().executable + ", pid: 4242");
    EXPECT_TRUE(fake.workspace.launches.empty());
    // The running check comes before the workspace is touched: not even its folder is created.
    EXPECT_EQ(fake.files.copies, 0);
    EXPECT_FALSE(fs::exists(WorkspaceFolder()));
  } else {
    EXPECT_EQ(fake.workspace.launches.size(), 1u);
  }
}

// A path matches when one of its folders is exactly the bundle name. Doubled slashes do not
// matter, and the last component is the program itself, so /usr/local/bin/Tavelo.app does not
// count.
INSTANTIATE_TEST_SUITE_P(
    Executables, RunningInstanceTest,
    ::testing::Values(
        RunningCase{"/Users/u/Library/Application Support/Tavelo/Tavelo.app/Contents/MacOS/Tavelo", true},
        RunningCase{"/opt/Tavelo/Tavelo.app/Contents/MacOS/Tavelo", true},
        RunningCase{"/opt//Tavelo.app//Contents/MacOS/launcher", true},
        RunningCase{"/opt/Tavelo/tavelo.app/Contents/MacOS/Tavelo", false},    // exact case
        RunningCase{"/opt/Tavelo/Tavelo.apps/Contents/MacOS/Tavelo", false},   // whole component
        RunningCase{"/opt/Tavelo/MyTavelo.app/Contents/MacOS/Tavelo", false},
        RunningCase{"/usr/local/bin/Tavelo.app", false},                      // a program, not a folder
        RunningCase{"/opt/Tavelo/Tavelo", false}),
    [](const ::testing::TestParamInfo<RunningCase>& info) {
      // gtest requires unique names; the index keeps them apart even if two paths come out as the
      // same text.
      return test_names::Sanitized(info.param.executable) + (info.param.running ? "_running_" : "_not_") +
             std::to_string(info.index);
    });

TEST_F(LaunchTest, FirstCopyCreatesFolderCopiesPausesAndLaunchesWithOneArgument) {
  const std::string dongle = MakeDongle("D", "1.0");
  SetDrive(dongle, true);
  Launch();

  // The whole log in order. The marker's path is logged although this test writes no marker, and
  // no version lines appear because there is no workspace bundle to compare.
  EXPECT_THAT(fake.log.lines,
              ElementsAre("Copy file", "copyFile: " + dongle + "/COPYFILE",
                          "Tavelo destPath: " + WorkspaceBundle(),
                          "Send msg to Tavelo:LaunchByMonitor"));
  EXPECT_EQ(WorkspaceVersion(), "1.0");
  EXPECT_TRUE(fs::exists(WorkspaceBundle() + "/Contents/MacOS/Tavelo"));
  EXPECT_THAT(WorkspaceEntries(), ElementsAre("Tavelo.app"));
  // One pause follows an attempted copy, even one that fails, so the other tests count sleeps to
  // see whether a copy was tried.
  EXPECT_THAT(fake.clock.sleeps, ElementsAre(1u));
  ASSERT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_EQ(fake.workspace.launches[0].bundlePath, WorkspaceBundle());
  EXPECT_THAT(fake.workspace.launches[0].arguments, ElementsAre("LaunchByMonitor"));
  EXPECT_TRUE(fake.ui.alerts.empty());
}

struct UpdateCase {
  std::optional<std::string> workspaceVersion;
  std::optional<std::string> dongleVersion;  // none: the dongle's bundle has no version
  bool marker;
  // Expected outcome: true when the workspace bundle is replaced, which also means one pause;
  // false when it is launched as it stands.
  bool copies;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << "workspace " << c.workspaceVersion.value_or("(none)") << ", dongle "
      << c.dongleVersion.value_or("(none)") << (c.marker ? ", marker" : "") << (c.copies ? ": copies" : ": keeps");
}

class UpdateCheckTest : public LaunchTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateCheckTest, CopiesWhenVersionsDifferOrMarkerPresent) {
  const UpdateCase& c = GetParam();
  const std::string dongle = MakeDongle("D", c.dongleVersion);
  if (c.marker) WriteFile(dongle + "/COPYFILE", "");
  WriteBundle(WorkspaceBundle(), c.workspaceVersion);
  WriteFile(WorkspaceBundle() + "/Contents/Resources/old-only", "x");
  SetDrive(dongle, true);

  Launch();

  EXPECT_EQ(WorkspaceVersion(), c.copies ? c.dongleVersion : c.workspaceVersion);
  // A replaced bundle is the dongle's, not a merge with the old one.
  EXPECT_EQ(fs::exists(WorkspaceBundle() + "/Contents/Resources/old-only"), !c.copies);
  EXPECT_EQ(fake.clock.sleeps.size(), c.copies ? 1u : 0u);
  EXPECT_THAT(WorkspaceEntries(), ElementsAre("Tavelo.app"));
  // The version lines are required just without a marker; with one, the copy happens whatever the
  // versions are, and the test leaves open whether they are logged.
  if (!c.marker) {
    EXPECT_TRUE(Logged("Dest: " + WorkspaceBundle() + ", version: " +
                       c.workspaceVersion.value_or("(null)")));
    EXPECT_TRUE(Logged("Source: " + FileURL(dongle).absoluteString() + ", version: " +
                       c.dongleVersion.value_or("(null)")));
  }
  EXPECT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_TRUE(fake.ui.alerts.empty());
}

// Versions are tested for being different, not for being newer, so 2.0 gives way to 1.10. Without
// a marker, a dongle version that cannot be read starts no copy, which is why two missing versions
// keep the workspace bundle.
INSTANTIATE_TEST_SUITE_P(
    Versions, UpdateCheckTest,
    ::testing::Values(UpdateCase{"1.9", "1.10", false, true},
                      UpdateCase{"1.10", "1.10", false, false},
                      UpdateCase{"2.0", "1.10", false, true},  // an older dongle bundle wins too
                      UpdateCase{"1.10", "1.10", true, true},  // the marker forces a fresh copy
                      UpdateCase{"1.0", std::nullopt, false, false},
                      UpdateCase{std::nullopt, std::nullopt, false, false},
                      // An unreadable workspace version is mended from the dongle.
                      UpdateCase{std::nullopt, "1.0", false, true}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) {
      return "workspace_" + test_names::Text(info.param.workspaceVersion) + "_dongle_" +
             test_names::Text(info.param.dongleVersion) + (info.param.marker ? "_marker" : "") + "_" +
             std::to_string(info.index);
    });

// A volume with no bundle is no source for a copy, so the 1.0 bundle must be neither removed nor
// replaced before it is launched.
TEST_F(LaunchTest, DongleWithoutBundleLeavesWorkspaceCopy) {
  const std::string dongle = VolumePath("EMPTY");
  fs::create_directories(dongle);
  WriteBundle(WorkspaceBundle(), "1.0");
  SetDrive(dongle, true);
  Launch();
  EXPECT_EQ(WorkspaceVersion(), "1.0");
  EXPECT_TRUE(fake.clock.sleeps.empty());
  EXPECT_EQ(fake.workspace.launches.size(), 1u);
}

TEST_F(LaunchTest, MissingBundleInExistingFolderIsCopied) {
  const std::string dongle = MakeDongle("D", "3.1");
  fs::create_directories(WorkspaceFolder());
  SetDrive(dongle, true);
  Launch();
  EXPECT_EQ(WorkspaceVersion(), "3.1");
  EXPECT_THAT(fake.clock.sleeps, ElementsAre(1u));
  // With no workspace bundle there is nothing to compare, so the copy must be decided without
  // logging a missing version.
  EXPECT_FALSE(Logged("Dest: " + WorkspaceBundle() + ", version: (null)"));
}

TEST_F(LaunchTest, MarkerWithoutWorkspaceCopiesWithoutErrors) {
  const std::string dongle = MakeDongle("D", "1.0");
  WriteFile(dongle + "/COPYFILE", "");
  SetDrive(dongle, true);
  Launch();
  EXPECT_EQ(WorkspaceVersion(), "1.0");
  EXPECT_THAT(fake.clock.sleeps, ElementsAre(1u));
  // The marker asks for a replacement, but there is no old bundle to remove; that absence must not
  // be logged as an error.
  for (const std::string& line : fake.log.lines) EXPECT_EQ(line.find("Error"), std::string::npos) << line;
}

TEST_F(LaunchTest, BundleFolderDropsEveryAppAndSubfolderOnDongleIsUsed) {
  delegate.setDongleBundleName(std::string("X.apple.app"));
  delegate.setPellocScreenSharePath(std::string("/Apps"));
  const std::string dongle = VolumePath("D");
  WriteBundle(dongle + "/Apps/X.apple.app", "1.0");
  SetDrive(dongle, true);
  Launch();
  // Dropping each .app from X.apple.app leaves X and le, so the folder is Xle, while the bundle
  // inside it keeps its full name.
  const std::string expected = fake.paths.applicationSupport + "/Xle/X.apple.app";
  EXPECT_EQ(fake.bundles.bundleVersion(expected), "1.0");
  ASSERT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_EQ(fake.workspace.launches[0].bundlePath, expected);
}

// The marker lies at the volume's root even when the bundle lies in a sub-folder: with equal
// versions it still forces a fresh copy of the sub-folder's bundle.
TEST_F(LaunchTest, MarkerAtTheRootForcesTheCopyFromASubFolder) {
  delegate.setPellocScreenSharePath(std::string("/Apps"));
  const std::string dongle = VolumePath("D");
  WriteBundle(dongle + "/Apps/Tavelo.app", "1.0");
  WriteFile(dongle + "/COPYFILE", "");
  WriteBundle(WorkspaceBundle(), "1.0");
  WriteFile(WorkspaceBundle() + "/Contents/Resources/old-only", "x");
  SetDrive(dongle, true);
  Launch();
  EXPECT_TRUE(Logged("copyFile: " + dongle + "/COPYFILE"));
  EXPECT_FALSE(fs::exists(WorkspaceBundle() + "/Contents/Resources/old-only"));
  EXPECT_EQ(WorkspaceVersion(), "1.0");
  EXPECT_THAT(fake.clock.sleeps, ElementsAre(1u));
}

// Everything of the dongle (the marker, the version check, the signature, the copy) is read
// naming the volume it lies on, so the platform can keep every lookup on that volume; the
// workspace is read as usual.
TEST_F(LaunchTest, TheDongleIsReadOnlyThroughItsVolume) {
  delegate.setPellocScreenSharePath(std::string("/Apps"));
  const std::string dongle = VolumePath("D");
  WriteBundle(dongle + "/Apps/Tavelo.app", "2.0");
  WriteBundle(WorkspaceBundle(), "1.0");
  fake.trust.PinKey();
  fake.trust.Accept(dongle + "/Apps/Tavelo.app", "list-1");
  SetDrive(dongle, true);
  Launch();
  EXPECT_EQ(WorkspaceVersion(), "2.0");
  ASSERT_EQ(fake.workspace.launches.size(), 1u);
  // The signature is checked once, on the dongle's bundle; the workspace path must not appear
  // here.
  EXPECT_THAT(fake.trust.checked, ElementsAre(dongle + "/Apps/Tavelo.app"));
  // The fakes list here what was read without naming a volume. rfind with position 0 returns 0
  // exactly when the path begins with the dongle's path, so no such path may be listed.
  for (const auto* reads : {&fake.files.unconfined, &fake.bundles.unconfined, &fake.trust.unconfined}) {
    for (const std::string& path : *reads) EXPECT_NE(path.rfind(dongle, 0), 0u) << path;
  }
}

TEST_F(LaunchTest, CopyFailingHalfWayKeepsTheOldBundle) {
  const std::string dongle = MakeDongle("D", "2.0");
  WriteBundle(WorkspaceBundle(), "1.0");
  // One file gets through before the error. That the old version and executable survive shows the
  // new copy is not written over the old bundle in place.
  fake.files.copyFailsAfterFiles = 1;
  SetDrive(dongle, true);

  Launch();

  EXPECT_TRUE(Logged("Error copying files: Input/output error"));
  EXPECT_EQ(WorkspaceVersion(), "1.0");
  EXPECT_TRUE(fs::exists(WorkspaceBundle() + "/Contents/MacOS/Tavelo"));
  EXPECT_THAT(WorkspaceEntries(), ElementsAre("Tavelo.app"));  // the half copy is gone
  EXPECT_THAT(fake.clock.sleeps, ElementsAre(1u));
  ASSERT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_EQ(fake.workspace.launches[0].bundlePath, WorkspaceBundle());
  EXPECT_TRUE(fake.ui.alerts.empty());
}

TEST_F(LaunchTest, FirstCopyFailingHalfWayLeavesNoBundleToLaunch) {
  const std::string dongle = MakeDongle("D", "2.0");
  fake.files.copyFailsAfterFiles = 1;
  SetDrive(dongle, true);
  Launch();
  EXPECT_TRUE(Logged("Error copying files: Input/output error"));
  EXPECT_TRUE(WorkspaceEntries().empty());
  // Unlike the case with an old bundle, nothing is left to start, so the launch fails and raises
  // one alert.
  EXPECT_EQ(AlertCount(kLaunchFailed), 1u);
}

TEST_F(LaunchTest, LeftoversOfKilledCopiesGoBeforeTheNextCopyAndNothingElse) {
  const std::string dongle = MakeDongle("D", "2.0");
  WriteBundle(WorkspaceBundle(), "1.0");
  // The first two are leavings of this bundle's own copies and must go; .Other.app.copy-0 belongs
  // to another bundle and notes is no copy, so both stay.
  for (const char* name : {".Tavelo.app.copy-0", ".replaced-12", "notes", ".Other.app.copy-0"}) {
    WriteFile(WorkspaceFolder() + "/" + name + "/file", "x");
  }
  SetDrive(dongle, true);
  Launch();
  EXPECT_EQ(WorkspaceVersion(), "2.0");
  // Unordered, since directory iteration promises no order.
  EXPECT_THAT(WorkspaceEntries(), ::testing::UnorderedElementsAre(".Other.app.copy-0", "Tavelo.app", "notes"));
}

TEST_F(LaunchTest, FolderThatCannotBeCreatedIsLoggedAndLaunchFails) {
  const std::string dongle = MakeDongle("D", "1.0");
  WriteFile(fake.root() + "/not-a-folder", "");
  // A plain file in place of the parent folder makes creation fail with Not a directory, whatever
  // rights the tests run with.
  fake.paths.applicationSupport = fake.root() + "/not-a-folder";
  SetDrive(dongle, true);
  Launch();
  EXPECT_TRUE(Logged("Error: Create folder failed: Not a directory"));
  // The failed folder does not stop the sequence: copy, pause and launch are still tried, and each
  // failure is reported by its own step.
  EXPECT_TRUE(Logged("Error copying files: Not a directory"));
  EXPECT_THAT(fake.clock.sleeps, ElementsAre(1u));
  EXPECT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_EQ(AlertCount(kLaunchFailed), 1u);
}

TEST_F(LaunchTest, InstalledBundleIsLaunchedWithoutCopy) {
  const std::string dongle = MakeDongle("D");
  WriteBundle(InstalledBundle(), "1.0");
  SetDrive(dongle, false);
  Launch();
  EXPECT_THAT(fake.log.lines,
              ElementsAre("no necessary to copy file", "appSupportDirectory: " + fake.paths.applications,
                          "Tavelo destPath: " + InstalledBundle(), "Send msg to Tavelo:LaunchByMonitor"));
  EXPECT_EQ(fake.files.copies, 0);
  EXPECT_TRUE(fake.clock.sleeps.empty());
  EXPECT_TRUE(fake.ui.alerts.empty());
}

TEST_F(LaunchTest, MissingInstalledBundleIsLoggedAndTheFailedLaunchAlerts) {
  SetDrive(MakeDongle("D"), false);
  Launch();
  // The missing bundle is logged but does not cancel the launch; the alert comes from the launch
  // that then fails.
  EXPECT_TRUE(Logged("Error: dest files: (null)"));
  ASSERT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_EQ(fake.workspace.launches[0].bundlePath, InstalledBundle());
  ASSERT_EQ(fake.ui.alerts.size(), 1u);
  EXPECT_EQ(fake.ui.alerts[0].message, kLaunchFailed);
  EXPECT_EQ(fake.ui.alerts[0].button, "Ok");
}

TEST_F(LaunchTest, NoBundleNameMeansNoCopyAndNoLaunch) {
  delegate.setDongleBundleName(std::nullopt);
  SetDrive(MakeDongle("D"), true);
  Launch();
  EXPECT_EQ(fake.log.lines.size(), 1u);
  EXPECT_NE(fake.log.lines[0].find("nDXBundleName"), std::string::npos);
  EXPECT_EQ(fake.files.copies, 0);
  EXPECT_TRUE(fake.workspace.launches.empty());
  // The folder's name is derived from the bundle name, so without one nothing may be created.
  EXPECT_FALSE(fs::exists(WorkspaceFolder()));
}

}  // namespace
}  // namespace monitor_test
