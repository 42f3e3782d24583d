// dongle-monitor --check: the report and its verdict, and that it changes nothing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <sstream>

#include "common/FeatureSetKey.h"
#include "common/FunConfigReader.h"
#include "common/FunConfigReaderArchive.h"
#include "monitor/AppDelegate.h"
#include "monitor/MonitorCheck.h"
#include "platform/fake/FakePlatform.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::fake::FakePlatform;

// What each case changes from a platform on which a dongle would launch.
struct CheckCase {
  // Becomes the test's name through the lambda at the end of the suite, so it must be unique and
  // hold only letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture; all they can alter is what is
  // passed in. It runs after the fixture's constructor and before the check.
  void (*change)(FakePlatform& fake, platform::fake::FakeInstanceLock& lock);
  // The expected return value of CheckMonitor(), which has to agree with the report's own verdict.
  bool wouldLaunch;
  // One piece of the report that proves the change was noticed. It is matched as a substring, so
  // tabs, indents and line ends inside it count, while the text around it is free.
  const char* reportHas;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CheckCase. Without it, failures and test listings would show the struct's raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// The dongle of the fixture, plugged in at seat1.
void OnSeat1(FakePlatform& fake) {
  // The constructor has already mounted this path without a seat, so it is unmounted first;
  // otherwise the same path would be added twice. Label and removability stay as they were, and
  // only the last field, the seat, is new.
  const std::string dongle = fake.root() + "/Volumes/TAVELO";
  fake.volumes.Unmount(dongle);
  fake.volumes.AddMounted({dongle, std::string("tavelo"), 100, true, std::string("seat1")});
}

// Builds a platform on which every launch condition holds, so that one change per case is enough
// to turn the verdict. The TEST_F tests share this fixture without a parameter and must not call
// GetParam(), which aborts there.
class MonitorCheckTest : public testing::TestWithParam<CheckCase> {
 public:
  MonitorCheckTest() {
    // The name that is looked for at the top of each dongle. It has to match the bundle written
    // below, or the unchanged platform would already fail.
    fake.mainBundle.infoDictionary["nDXBundleName"] = "Tavelo.app";
    // Profile 1 copies the application from the dongle; profile 2 has no CopyFile and so starts
    // the installed one. The tests on signatures need both kinds.
    WriteFeatureSet(
        "<QXFunConfig><PairingWizard1 Enabled='true' CheckUsbLabel='1' LabelName='TAVELO' "
        "CopyFile='1'/><PairingWizard2 Enabled='true' CheckUsbLabel='1' LabelName='LITE'/>"
        "</QXFunConfig>");
    // A fixed volume that no profile accepts, so that the report also has a line with "removable:
    // no" and "profile: none".
    fake.volumes.AddMounted({"/", std::string("root"), 100, false});
    // The text shown in parentheses after the label. Volumes without an entry here are reported
    // with no parentheses at all.
    fake.volumes.labelSources["/"] = "file-system label";
    const std::string dongle = fake.root() + "/Volumes/TAVELO";
    platform::fake::WriteBundle(dongle + "/Tavelo.app", "1.0");
    // The label is lower case on purpose: profile 1 asks for "TAVELO" and must still accept
    // "tavelo", as the DongleWouldLaunch case expects.
    fake.volumes.AddMounted({dongle, std::string("tavelo"), 100, true});
    fake.volumes.labelSources[dongle] = "udev ID_FS_LABEL";
    lock.state.path = fake.root() + "/run/dongle-monitor.lock";
  }

  // Archives the XML with the feature set key at the place where the monitor's resources keep it.
  // A second call replaces the profiles of the constructor, which the start-up scan test relies
  // on.
  void WriteFeatureSet(const std::string& document) {
    const std::string path = fake.mainBundle.resourcesDirectory + "/UI/Default/FeatureSet.dat";
    FunConfigReader reader;
    reader.setXMLContent(document);
    fs::create_directories(fs::path(path).parent_path());
    std::string error;
    const FileReplacer write = [](const std::string& file, const std::string& bytes, std::string&) {
      platform::fake::WriteFile(file, bytes);
      return true;
    };
    // A fatal assertion needs a function returning void, which is why this is not written in the
    // constructor itself. On failure it leaves only this helper, and the caller goes on.
    ASSERT_TRUE(WriteFeatureSetFile(path, reader, FeatureSetKey(), write, error)) << error;
  }

  // A listing of every file under the fake's root, to show that nothing was written.
  std::string Tree() const {
    // Holds paths, folders included, and no contents. The order is whatever the directory iterator
    // gives, so compare one listing with another of the same tree, not with a fixed text.
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(fake.root())) {
      all += entry.path().string() + "\n";
    }
    return all;
  }

  FakePlatform fake;
  platform::fake::FakeInstanceLock lock;
};

// Runs one case and holds the return value, the report and the absence of side effects against it.
// The side effects are checked for refused cases as well as for those that would launch.
TEST_P(MonitorCheckTest, ReportsAndChangesNothing) {
  const CheckCase& c = GetParam();
  // Must come before the first Tree(): some changes delete files themselves, and those deletions
  // would otherwise be blamed on the check.
  c.change(fake, lock);
  const std::string before = Tree();
  std::ostringstream out;
  // EXPECT rather than ASSERT, so that a wrong verdict still lets the report and the side effects
  // be examined. The bundle path does not have to exist; the report repeats it as given.
  EXPECT_EQ(CheckMonitor(fake.platform, lock, "/b/Monitor.app/Contents", out), c.wouldLaunch);
  const std::string report = out.str();
  EXPECT_THAT(report, HasSubstr(c.reportHas));
  // Read-only: no launch, no alert, no defaults, no file, the lock only looked at.
  EXPECT_TRUE(fake.workspace.launches.empty());
  // A monitor that really handles a dongle alerts when Wi-Fi is missing; the check may only write
  // that reason into its report.
  EXPECT_TRUE(fake.ui.alerts.empty());
  EXPECT_TRUE(fake.ui.errors.empty());
  EXPECT_TRUE(fake.defaults.values.empty());
  EXPECT_TRUE(fake.defaults.synchronized.empty());
  EXPECT_TRUE(fake.propertyLists.writes.empty());
  EXPECT_EQ(fake.files.copies, 0);
  EXPECT_EQ(fake.files.removes, 0);
  EXPECT_EQ(Tree(), before);
  // Exactly one look, whatever the verdict: zero would mean the lock's line came from nowhere.
  EXPECT_EQ(lock.looks, 1);
}

// The first case changes nothing and is the baseline for the others. Expected texts starting with
// "  - " are the reasons the report lists against a launch.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorCheckTest,
    testing::Values(
        CheckCase{"DongleWouldLaunch", [](FakePlatform&, platform::fake::FakeInstanceLock&) {}, true,
                  "/Volumes/TAVELO\tlabel \"tavelo\" (udev ID_FS_LABEL)\tremovable: yes\tprofile: 1 "
                  "PairingWizard1\n"},
        CheckCase{"NoWifi",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) { f.wifi.present = false; },
                  false, "  - no Wi-Fi interface"},
        CheckCase{"DongleNotRemovable",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // The same label on a fixed disk is no dongle.
                    f.volumes.Unmount(f.root() + "/Volumes/TAVELO");
                    // Profile 1 would accept this label, so the removable flag alone decides the
                    // case.
                    f.volumes.AddMounted({f.root() + "/Volumes/TAVELO", std::string("TAVELO"), 100, false});
                  },
                  false, "  - no mounted removable volume is accepted by a profile"},
        CheckCase{"NoBundleName",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // Without the name there is nothing to look for on a dongle, even though the
                    // volume and its profile still match.
                    f.mainBundle.infoDictionary.erase("nDXBundleName");
                  },
                  false, "  - the monitor's Info.plist has no nDXBundleName"},
        CheckCase{"AlreadyRunning",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // The program runs from a folder that is neither the dongle, the workspace nor
                    // the applications folder, and still counts: the name of the bundle matters,
                    // not its place.
                    f.workspace.running = {{f.root() + "/x/Tavelo.app/Contents/MacOS/Tavelo", 77}};
                  },
                  false, "  - Tavelo.app is already running"},
        CheckCase{"DongleWithoutTheBundle",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // The volume stays mounted and accepted by profile 1, so the reason must speak
                    // of the bundle and not of the volume.
                    fs::remove_all(f.root() + "/Volumes/TAVELO/Tavelo.app");
                  },
                  false, "  - the dongle holds no Tavelo.app"},
        CheckCase{"NoFeatureSet",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // Takes FeatureSet.dat away with its folders; with no profiles, no volume can
                    // be accepted.
                    fs::remove_all(f.mainBundle.resourcesDirectory + "/UI");
                  },
                  false, "Feature set: none"},
        CheckCase{"NotSigned",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) { f.trust.PinKey(); },
                  false, "  - not approved by the administrator: not signed\n"},
        CheckCase{"Signed",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // Pinning a key makes a signature required, as the case before shows. Accept()
                    // then approves this one bundle path, and the verdict turns back to true.
                    f.trust.PinKey();
                    f.trust.Accept(f.root() + "/Volumes/TAVELO/Tavelo.app", "list-1");
                  },
                  true, "Result: a dongle would launch now"},
        CheckCase{"UnsafeSettings",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // No key is pinned here: unsafe settings are enough to make signatures
                    // required and to stop launches from a dongle.
                    f.trust.settingsValue.unsafe = "/etc/dongle-monitor: owned by uid 1000, not root";
                  },
                  false,
                  "Signed bundles: required, but the settings are unsafe: /etc/dongle-monitor: owned by uid "
                  "1000, not root: nothing is launched from a dongle\n"},
        CheckCase{"AnotherMonitorRuns",
                  [](FakePlatform&, platform::fake::FakeInstanceLock& l) {
                    // The verdict stays true. A held lock is shown with its process, but it is not
                    // a reason against a launch.
                    l.state.held = true;
                    l.state.holderPid = 4242;
                  },
                  true, "dongle-monitor.lock: held by process 4242"},
        CheckCase{"SessionInactive",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // The fixture's dongle has no seat, so the general session state answers for
                    // it.
                    f.session.state = platform::SessionState::Inactive;
                  },
                  false, "  - this user's session is not the active one on the dongle's seat (launched when it is)"},
        // The dongle's seat is asked, and named: another user at seat0 does not matter.
        CheckCase{"SessionInactiveOnTheDonglesSeat",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // The general state says active and seat1 says inactive; the seat's own answer
                    // must win. The next case but this one's mirror swaps both values and expects
                    // a launch.
                    OnSeat1(f);
                    f.session.state = platform::SessionState::Active;
                    f.session.seats["seat1"] = platform::SessionState::Inactive;
                  },
                  false, "Session: inactive on seat1 (fake)\n"},
        CheckCase{"SessionActiveOnTheDonglesSeat",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // The states are swapped against the case before: inactive in general, active
                    // on seat1, and the dongle would launch.
                    OnSeat1(f);
                    f.session.state = platform::SessionState::Inactive;
                    f.session.seats["seat1"] = platform::SessionState::Active;
                  },
                  true, "Session: active on seat1 (fake)\n"},
        CheckCase{"AnotherUsersDongle",
                  [](FakePlatform& f, platform::fake::FakeInstanceLock&) {
                    // Keyed by mount path; the name given here is the one the report puts in
                    // parentheses.
                    f.volumes.otherUsers[f.root() + "/Volumes/TAVELO"] = "bob";
                  },
                  false, "  - the volumes a profile accepts were mounted for another user (bob)"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Checks the lines that do not depend on a case, on the unchanged platform. Folders are compared
// with the fake's own paths, since its root is not a fixed text.
TEST_F(MonitorCheckTest, ShowsProfilesAsTheToolDoesAndTheFolders) {
  std::ostringstream out;
  CheckMonitor(fake.platform, lock, "/b/Monitor.app/Contents", out);
  const std::string report = out.str();
  EXPECT_THAT(report, HasSubstr("Bundle: /b/Monitor.app/Contents\n"));
  EXPECT_THAT(report, HasSubstr("Profiles: 2\n#\tsection\tLabelName\tCheckUsbLabel\tCopyFile"));
  // Profiles are numbered from 1 here. The NO is the CopyFile column, because profile 2 leaves
  // that attribute out of the XML.
  EXPECT_THAT(report, HasSubstr("\n2\tPairingWizard2\t\"LITE\"\tYES\tNO\t0x0000"));
  // The slash directly before the tab fits only the root volume, as the dongle's path ends in
  // "TAVELO".
  EXPECT_THAT(report, HasSubstr("/\tlabel \"root\" (file-system label)\tremovable: no\tprofile: none\n"));
  EXPECT_THAT(report, HasSubstr("Preferences: " + fake.paths.preferences + "\n"));
  EXPECT_THAT(report, HasSubstr("Workspace: " + fake.paths.applicationSupport + "\n"));
  EXPECT_THAT(report, HasSubstr("Applications: " + fake.paths.applications + "\n"));
  // The fake lock is not held unless a case says so.
  EXPECT_THAT(report, HasSubstr("free (no monitor runs for this user)"));
  EXPECT_THAT(report, HasSubstr("Result: a dongle would launch now: " + fake.root() + "/Volumes/TAVELO with profile 1\n"));
}

// With keys pinned: the keys with their numbers, and per matching volume the verdict.
TEST_F(MonitorCheckTest, ShowsThePinnedKeysAndEachVolumesVerdict) {
  // The first report is taken before any key exists, as the contrast to the two that follow. Its
  // folder appears as /trusted-keys.d; after PinKey() the report shows it under
  // /etc/dongle-monitor.
  std::ostringstream plain;
  CheckMonitor(fake.platform, lock, "/b", plain);
  EXPECT_THAT(plain.str(), HasSubstr("Signed bundles: not required (no key pinned in /trusted-keys.d)\n"));

  fake.trust.PinKey();
  platform::trust::KeyEntry withdrawn;
  withdrawn.file = "/etc/dongle-monitor/revoked-keys.d/old.pub";
  // The number is stored with its lowest byte first and printed from the highest down: ef cd ab 89
  // 67 45 23 01 becomes 0123456789ABCDEF.
  withdrawn.key.number = {0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01};
  fake.trust.settingsValue.keys.revoked = {withdrawn};
  const std::string dongle = fake.root() + "/Volumes/TAVELO";
  // Only the first dongle is approved. The second holds a bundle of the same name and version and
  // must still be refused, so the verdict belongs to the path.
  fake.trust.Accept(dongle + "/Tavelo.app", "list-1");
  const std::string other = fake.root() + "/Volumes/OTHER";
  platform::fake::WriteBundle(other + "/Tavelo.app", "1.0");
  fake.volumes.AddMounted({other, std::string("TAVELO"), 100, true});
  // No bundle is written on this volume. Profile 2 does not copy, so nothing would be run from it
  // and its line says "not checked".
  fake.volumes.AddMounted({fake.root() + "/Volumes/LITE", std::string("LITE"), 100, true});

  std::ostringstream out;
  CheckMonitor(fake.platform, lock, "/b", out);
  const std::string report = out.str();
  EXPECT_THAT(report, HasSubstr("Signed bundles: required (1 key(s) pinned in /etc/dongle-monitor/trusted-keys.d)\n"
                                "  pinned key 0807060504030201\t/etc/dongle-monitor/trusted-keys.d/admin.pub\n"
                                "  withdrawn key 0123456789ABCDEF\t/etc/dongle-monitor/revoked-keys.d/old.pub\n"));
  EXPECT_THAT(report, HasSubstr("  " + dongle + "/Tavelo.app: approved: signed with key 0807060504030201 "
                                "(/etc/dongle-monitor/trusted-keys.d/admin.pub) in Tavelo.app.manifest.sig\n"));
  EXPECT_THAT(report, HasSubstr("  " + other + "/Tavelo.app: refused: not signed\n"));
  EXPECT_THAT(report, HasSubstr("/Volumes/LITE/Tavelo.app: not checked (its profile starts the installed application)\n"));
  // The dongles' files are read naming their volume (see LaunchTest.TheDongleIsReadOnlyThroughItsVolume).
  for (const auto* reads : {&fake.files.unconfined, &fake.trust.unconfined}) {
    for (const std::string& path : *reads) EXPECT_EQ(path.find("/Volumes/"), std::string::npos) << path;
  }

  // The last pinned key withdrawn: still required, and said so.
  fake.trust.settingsValue.keys.trusted.clear();
  std::ostringstream withdrawnOnly;
  CheckMonitor(fake.platform, lock, "/b", withdrawnOnly);
  EXPECT_THAT(withdrawnOnly.str(),
              HasSubstr("Signed bundles: required, but no key is pinned in /etc/dongle-monitor/trusted-keys.d "
                        "(only withdrawn ones): nothing is launched from a dongle\n"
                        "  withdrawn key 0123456789ABCDEF\t/etc/dongle-monitor/revoked-keys.d/old.pub\n"));
}

// Two dongles and two profiles that accept both: the check names the dongle and profile
// that the start-up scan launches (the last profile of the last removable volume), and
// shows for each volume the profile a mount notification would take (the first). A volume
// of unknown removability is no dongle, even when it comes last.
TEST_F(MonitorCheckTest, NamesWhatTheStartUpScanLaunches) {
  // Profile 2 checks no label and therefore accepts any removable volume, so both profiles fit
  // both dongles.
  WriteFeatureSet(
      "<QXFunConfig><PairingWizard1 Enabled='true' CheckUsbLabel='1' LabelName='TAVELO' "
      "CopyFile='1'/><PairingWizard2 Enabled='true' CheckUsbLabel='0' CopyFile='1'/></QXFunConfig>");
  const std::string second = fake.root() + "/Volumes/SECOND";
  platform::fake::WriteBundle(second + "/Tavelo.app", "1.0");
  // Added after the fixture's dongle, which makes it the last removable volume and the one the
  // scan must pick.
  fake.volumes.AddMounted({second, std::string("TAVELO"), 100, true});
  fake.volumes.AddMounted({fake.root() + "/Volumes/UNKNOWN", std::string("TAVELO"), 100, std::nullopt});

  std::ostringstream out;
  // ASSERT, because the comparison with a real start below makes no sense if the check expects no
  // launch.
  ASSERT_TRUE(CheckMonitor(fake.platform, lock, "/b", out));
  const std::string report = out.str();
  // This line names profile 1 while the result names profile 2 for the same volume: the first
  // accepting profile here, the last one there.
  EXPECT_THAT(report, HasSubstr(second + "\tlabel \"TAVELO\"\tremovable: yes\tprofile: 1 PairingWizard1\n"));
  EXPECT_THAT(report, HasSubstr("/Volumes/UNKNOWN\tlabel \"TAVELO\"\tremovable: unknown\tprofile: 1"));
  EXPECT_THAT(report, HasSubstr("Copy from: " + second + "/Tavelo.app\n"));

  // The monitor's own first start on the same machine.
  AppDelegate delegate(fake.platform);
  delegate.applicationDidFinishLaunching();
  // ASSERT, since the next line reads the first element.
  ASSERT_EQ(fake.propertyLists.writes.size(), 1u);
  const platform::PropertyDictionary& record = fake.propertyLists.writes[0].second;
  const std::string drive = std::get<std::string>(record.at("ActivationDrive"));
  // The record keeps the profile as text counted from 0, the report counts from 1: "1" is read as
  // 1 and becomes profile 2.
  const int profile = std::stoi(std::get<std::string>(record.at("ActivationProfileNo"))) + 1;
  EXPECT_EQ(drive, second);
  EXPECT_EQ(profile, 2);
  // The expected text is built from what the delegate recorded, so check and start-up cannot drift
  // apart unnoticed.
  EXPECT_THAT(report, HasSubstr("Result: a dongle would launch now: " + drive + " with profile " +
                                std::to_string(profile) + "\n"));
  ASSERT_EQ(fake.workspace.launches.size(), 1u);
}

// A label is the device's own text: it must not forge, drive or reorder lines of the report.
// The report escapes as the log does: C0, C1 (as UTF-8 and as stray bytes) and the
// bidirectional controls.
TEST_F(MonitorCheckTest, EscapesControlCharactersOfLabels) {
  // Each label is mounted as a removable volume, and its escaped form must appear whole between
  // the quotes of one report line.
  struct Case {
    const char* what;
    std::string label;
    std::string shown;
  };
  // Some literals are split because a hex escape takes in all hex digits that follow: "\x9b2J"
  // would be read as one escape \x9b2, too large for a char. The split ends it after 9b.
  const Case cases[] = {
      {"line feed", "A\nResult: a dongle would launch now", "A\\x0aResult: a dongle would launch now"},
      {"C1 CSI as UTF-8", "B\xc2\x9b" "2J", "B\\xc2\\x9b2J"},
      {"stray C1 byte", "C\x9b" "2J", "C\\x9b2J"},
      {"right-to-left override", "D\xe2\x80\xae" "OLEVAT", "D\\xe2\\x80\\xaeOLEVAT"},
      {"isolate", "E\xe2\x81\xa6" "x", "E\\xe2\\x81\\xa6x"},
  };
  for (const Case& c : cases) {
    fake.volumes.AddMounted({"/media/" + std::string(c.what), c.label, 1, true});
  }
  std::ostringstream out;
  CheckMonitor(fake.platform, lock, "/b", out);
  for (const Case& c : cases) {
    // Matching through the closing quote and the tab shows that nothing of the label was dropped
    // and that the line goes on after it.
    EXPECT_THAT(out.str(), HasSubstr("label \"" + c.shown + "\"\tremovable")) << c.what;
  }
  // The quote at the end tells a forged line from the real one: unescaped, the first label would
  // end in that quote, while a true result line continues with a colon and the volume.
  EXPECT_THAT(out.str(), Not(HasSubstr("\nResult: a dongle would launch now\"")));
}

}  // namespace
