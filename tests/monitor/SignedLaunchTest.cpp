// Copy profiles with keys pinned: what is refused before and while copying, and which
// workspace copy may start.

#include <filesystem>

#include "tests/monitor/MonitorFixture.h"

namespace monitor_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// AlertCount() compares whole messages, so this must equal the alert's text exactly. A changed
// wording would also let the checks for zero alerts pass unnoticed.
const char kNotApproved[] = "The application on this dongle is not approved by your administrator";

// One dongle with version 1.0 and one copy profile that accepts any label. An approved bundle is
// copied to the workspace and started from there; the fake's trust decides on the bundle, on the
// copying and on the record kept for the copy.
class SignedLaunchTest : public MonitorTest {
 protected:
  SignedLaunchTest() {
    dongle = MakeDongle("D", "1.0");
    // The key under which the fake keeps its verdict, so it must be spelled as the delegate builds
    // it from the volume's path.
    bundle = dongle + "/Tavelo.app";
    SetProfiles({MakeProfile(false, std::nullopt, true)});
  }

  // Calls planning and launching directly instead of mounting a volume. The plan is made anew each
  // time, so profiles, records and verdicts changed between two calls take effect.
  void Launch() {
    LaunchPlan plan = delegate.PlanLaunch(LaunchRule::kMountEvent, {{dongle, std::string("D"), 1000, true}});
    delegate.LaunchScreenShare(plan);
  }

  // An earlier workspace copy of version 1.0 whose program says where it came from.
  void EarlierCopy(const std::optional<std::string>& record) {
    // The same version as on the dongle, so a comparison of versions alone would find nothing to
    // copy.
    platform::fake::WriteBundle(WorkspaceBundle(), "1.0");
    // The text marks the old program: if it is still there after Launch(), the copy was not
    // replaced.
    platform::fake::WriteFile(WorkspaceBundle() + "/Contents/MacOS/Tavelo", "earlier");
    // With no value there is no record at all, as for a copy made before any key was pinned.
    if (record) fake.trust.records[WorkspaceBundle()] = *record;
  }

  std::string WorkspaceProgram() const {
    return platform::fake::ReadFile(WorkspaceBundle() + "/Contents/MacOS/Tavelo").value_or("(none)");
  }

  // Sets only the reason; a check left at its defaults otherwise counts as a refusal.
  void SignatureCheckFails(const std::string& reason) {
    platform::SignatureCheck refused;
    refused.reason = reason;
    fake.trust.verdicts[bundle] = refused;
  }

  // A missing folder and an empty one both count, since a refusal may come before or after the
  // folder is made.
  bool WorkspaceEmpty() const { return !fs::exists(WorkspaceFolder()) || fs::is_empty(WorkspaceFolder()); }

  // A refusal has three parts: the log line with the exact reason, exactly one alert, and no
  // launch. The whole log is printed when the line is missing. A second refusal in one test needs
  // the alerts cleared first.
  void ExpectRefused(const std::string& reason) {
    EXPECT_TRUE(Logged("Refused " + bundle + ": " + reason)) << ::testing::PrintToString(fake.log.lines);
    EXPECT_EQ(AlertCount(kNotApproved), 1u);
    EXPECT_THAT(fake.workspace.launches, IsEmpty());
  }

  std::string dongle;
  std::string bundle;
};

TEST_F(SignedLaunchTest, WithoutPinnedKeysNothingIsChecked) {
  // A log that keeps no events (no journal): the copy is not watched at all.
  fake.log.keepsEvents = false;
  Launch();
  EXPECT_EQ(fake.files.copies, 1);
  EXPECT_EQ(fake.files.observedCopies, 0);
  EXPECT_THAT(fake.trust.checked, IsEmpty());
  EXPECT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_TRUE(fake.trust.records.empty());
}

// The fake refuses a bundle that was never accepted as "not signed". The refusal comes before the
// first file is copied, after exactly one check.
TEST_F(SignedLaunchTest, RefusedSignatureCopiesAndLaunchesNothing) {
  fake.trust.PinKey();
  Launch();
  ExpectRefused("not signed");
  EXPECT_EQ(fake.files.copies, 0);
  EXPECT_TRUE(WorkspaceEmpty());
  EXPECT_THAT(fake.trust.checked, ElementsAre(bundle));
}

TEST_F(SignedLaunchTest, AcceptedBundleIsCopiedThroughTheCheckAndItsListRecorded) {
  fake.trust.PinKey();
  fake.trust.Accept(bundle, "list-1");
  Launch();
  EXPECT_EQ(fake.files.observedCopies, 1);
  ASSERT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_EQ(fake.workspace.launches[0].bundlePath, WorkspaceBundle());
  // The record names the list the copy was made from; later launches compare it with the dongle's
  // list to decide whether the copy may be reused.
  EXPECT_EQ(fake.trust.records[WorkspaceBundle()], "list-1");
  EXPECT_EQ(AlertCount(kNotApproved), 0u);
}

TEST_F(SignedLaunchTest, DifferenceWhileCopyingRemovesTheCopyAndRefuses) {
  fake.trust.PinKey();
  fake.trust.Accept(bundle, "list-1");
  // The signature itself is accepted here. The problem is keyed by the path inside the bundle and
  // appears only when that file is copied, and its text becomes the reason.
  fake.trust.copyProblems["Contents/MacOS/Tavelo"] = "Tavelo.app/Contents/MacOS/Tavelo does not match";
  Launch();
  ExpectRefused("Tavelo.app/Contents/MacOS/Tavelo does not match");
  // Neither part of the copy nor a record may remain, or a later launch could take it for a
  // checked one.
  EXPECT_TRUE(WorkspaceEmpty());
  EXPECT_TRUE(fake.trust.records.empty());
}

TEST_F(SignedLaunchTest, MarkerForcesACheckedCopyOnly) {
  fake.trust.PinKey();
  fake.trust.Accept(bundle, "list-1");
  // Versions are equal, and this file at the top of the dongle asks for a copy anyway. It does not
  // lift the check on the files copied.
  platform::fake::WriteFile(dongle + "/COPYFILE", "");
  fake.trust.copyProblems["Contents/Info.plist"] = "Tavelo.app/Contents/Info.plist does not match";
  EarlierCopy("list-0");
  Launch();
  ExpectRefused("Tavelo.app/Contents/Info.plist does not match");
  // The earlier copy stays, and is not started: it was made from another list.
  EXPECT_EQ(WorkspaceProgram(), "earlier");
}

struct CachedCase {
  const char* name;
  std::optional<std::string> record;  // beside the earlier copy of the same version
  bool copiesAgain;
};

// SignedLaunchTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CachedCopyTest : public SignedLaunchTest, public ::testing::WithParamInterface<CachedCase> {};

TEST_P(CachedCopyTest, EqualVersionStartsOnlyACopyOfTheSignedList) {
  fake.trust.PinKey();
  fake.trust.Accept(bundle, "list-1");
  EarlierCopy(GetParam().record);
  Launch();
  EXPECT_EQ(fake.files.observedCopies, GetParam().copiesAgain ? 1 : 0);
  // The old program survives exactly when nothing was copied, which confirms the count by the file
  // itself.
  EXPECT_EQ(WorkspaceProgram() == "earlier", !GetParam().copiesAgain);
  EXPECT_EQ(fake.workspace.launches.size(), 1u);
  // Holds in all cases: the record was either right already or is rewritten with the new copy.
  EXPECT_EQ(fake.trust.records[WorkspaceBundle()], "list-1");
}

// Only a record equal to the dongle's list allows reuse. No record and another list's record both
// lead to a new copy.
INSTANTIATE_TEST_SUITE_P(Records, CachedCopyTest,
                         ::testing::Values(CachedCase{"FromTheSameList", "list-1", false},
                                           CachedCase{"FromBeforeTheKeys", std::nullopt, true},
                                           CachedCase{"FromAnotherList", "list-0", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The record matches the list, but that is not enough: the dongle is verified at each launch,
// before the earlier copy is considered.
TEST_F(SignedLaunchTest, CachedCopyIsNotStartedWhenTheDongleNoLongerVerifies) {
  fake.trust.PinKey();
  EarlierCopy("list-1");  // made when the dongle verified
  SignatureCheckFails("key withdrawn");
  Launch();
  ExpectRefused("key withdrawn");
  EXPECT_EQ(fake.files.copies, 0);
}

TEST_F(SignedLaunchTest, UnsafeSettingsRefuseCopiesButNotInstalledApplications) {
  fake.trust.PinKey();
  // The bundle is not accepted either, yet the reason must name the settings and not "not signed":
  // unsafe settings are decided first.
  fake.trust.settingsValue.unsafe = "/etc/dongle-monitor/trusted-keys.d: writable by group or others";
  Launch();
  ExpectRefused("the administrator's settings are unsafe: /etc/dongle-monitor/trusted-keys.d: "
                "writable by group or others");

  // A profile that starts the installed application runs nothing from the dongle.
  fake.ui.alerts.clear();
  // The settings stay unsafe; only the profile changes, from copying to starting the installed
  // bundle.
  SetProfiles({MakeProfile(false, std::nullopt, false)});
  platform::fake::WriteBundle(InstalledBundle(), "1.0");
  Launch();
  EXPECT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_EQ(AlertCount(kNotApproved), 0u);
}

}  // namespace
}  // namespace monitor_test
