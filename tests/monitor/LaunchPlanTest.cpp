// The one launch decision: which volume and profile each rule takes, the paths of the copy
// and the launch, and what stops the launch.

#include <algorithm>

#include "monitor/LaunchPlan.h"
#include "tests/monitor/MonitorFixture.h"

namespace monitor_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One row of the table. A volume lists path, name, size and removability, and nullopt in one of
// the last three stands for a value that is not known.
struct ChoiceCase {
  const char* name;
  LaunchRule rule;
  std::vector<platform::MountedVolume> volumes;  // paths relative to the fake's root
  std::optional<std::string> dongle;               // the volume taken, relative
  // Not checked when dongle is empty, so the rows that take nothing carry 0.
  int32_t profileIdx;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ChoiceCase;
// without it failures would print raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class LaunchPlanChoiceTest : public MonitorTest, public ::testing::WithParamInterface<ChoiceCase> {};

// Profiles: 0 and 1 both accept "DONGLE" (1 by having no label test), 2 accepts "OTHER".
TEST_P(LaunchPlanChoiceTest, TakesTheVolumeAndProfileOfItsRule) {
  const ChoiceCase& c = GetParam();
  // Index order decides: a volume named OTHER is accepted by 1, which has no label test, before 2
  // is tried, hence the expected 1. Labels match in any letter case, as the volume named dongle
  // taken by profile 0 shows.
  SetProfiles({MakeProfile(true, "DONGLE"), MakeProfile(false, std::nullopt), MakeProfile(true, "OTHER")});
  std::vector<platform::MountedVolume> volumes = c.volumes;
  // The rows are built before any fixture exists and cannot know the temporary root, so it is
  // added here, to a copy because the parameter is const.
  for (auto& volume : volumes) volume.path = fake.root() + volume.path;
  const LaunchPlan plan = delegate.PlanLaunch(c.rule, volumes);
  if (!c.dongle) {
    EXPECT_FALSE(plan.dongle.has_value());
    EXPECT_THAT(plan.blockers, ElementsAre(LaunchBlocker::kNoDongle));
    return;
  }
  ASSERT_TRUE(plan.dongle.has_value());
  EXPECT_EQ(plan.dongle->path, fake.root() + *c.dongle);
  EXPECT_EQ(plan.profileIdx, c.profileIdx);
  EXPECT_EQ(plan.profile, delegate.m_listAllProfiles()[static_cast<size_t>(c.profileIdx)]);
  EXPECT_THAT(plan.blockers, IsEmpty());
}

// The start-up scan over two DONGLE volumes matches A with 0, A with 1, B with 0 and B with 1 and
// keeps the last, hence /V/B and 1; a mount event stops at its first match.
INSTANTIATE_TEST_SUITE_P(
    Rules, LaunchPlanChoiceTest,
    ::testing::Values(
        // A mount event takes the first accepting profile, whatever the removability.
        ChoiceCase{"MountTakesFirstProfile", LaunchRule::kMountEvent,
                   {{"/V/A", std::string("dongle"), std::nullopt, std::nullopt}}, "/V/A", 0},
        ChoiceCase{"MountOfOtherTakesTheNoLabelProfile", LaunchRule::kMountEvent,
                   {{"/V/O", std::string("OTHER"), std::nullopt, false}}, "/V/O", 1},
        // The start-up scan: every match replaces the previous one, so the last accepting
        // profile of the last removable volume whose name and size are known.
        ChoiceCase{"StartUpTakesLastProfileOfLastVolume", LaunchRule::kStartUpScan,
                   {{"/V/A", std::string("DONGLE"), 1, true}, {"/V/B", std::string("dongle"), 1, true}},
                   "/V/B", 1},
        ChoiceCase{"StartUpSkipsUnknownRemovability", LaunchRule::kStartUpScan,
                   {{"/V/A", std::string("DONGLE"), 1, true}, {"/V/U", std::string("DONGLE"), 1, std::nullopt}},
                   "/V/A", 1},
        ChoiceCase{"StartUpSkipsFixedNamelessAndSizeless", LaunchRule::kStartUpScan,
                   {{"/V/F", std::string("DONGLE"), 1, false},
                    {"/V/N", std::nullopt, 1, true},
                    {"/V/S", std::string("DONGLE"), std::nullopt, true}},
                   std::nullopt, 0},
        ChoiceCase{"StartUpWithOnlyUnknownRemovabilityTakesNothing", LaunchRule::kStartUpScan,
                   {{"/V/U", std::string("DONGLE"), 1, std::nullopt}}, std::nullopt, 0}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, PlanHoldsThePathsOfTheCopyAndTheLaunch) {
  delegate.setPellocScreenSharePath(std::string("/Apps"));
  SetProfiles({MakeProfile(false, std::nullopt, true), MakeProfile(false, std::nullopt, false)});
  const std::string drive = VolumePath("D");
  const LaunchPlan copy = delegate.PlanLaunch(LaunchRule::kMountEvent, {{drive, std::string("D"), 1, true}});
  EXPECT_TRUE(copy.copy);
  // The marker is looked for at the volume's root, while the bundle paths include the sub-folder
  // set above.
  EXPECT_EQ(copy.markerPath, drive + "/COPYFILE");
  EXPECT_EQ(copy.copySource, drive + "/Apps/Tavelo.app");
  EXPECT_EQ(copy.versionSource, drive + "//Apps/Tavelo.app");
  EXPECT_EQ(copy.workspaceFolder, WorkspaceFolder());
  EXPECT_EQ(copy.launchPath, WorkspaceBundle());

  // The last argument picks profile 1; without it the mount event would take profile 0, which
  // accepts this volume too.
  const LaunchPlan installed =
      delegate.PlanLaunch(LaunchRule::kMountEvent, {{drive, std::string("D"), 1, true}}, 1);
  EXPECT_FALSE(installed.copy);
  EXPECT_EQ(installed.profileIdx, 1);
  EXPECT_EQ(installed.launchPath, InstalledBundle());
  EXPECT_EQ(installed.bundlesDirectory, fake.paths.applications);
  // A mount event's plan looks at nothing on disk or in the system.
  EXPECT_EQ(fake.wifi.calls, 0);
}

TEST_F(MonitorTest, BlockersAreFoundByTheirChecksWithTheirTexts) {
  SetProfiles({MakeProfile(false, std::nullopt, true)});
  fake.wifi.present = false;
  // Wi-Fi is missing and an instance is running before the plan is made, so its empty list shows
  // that planning leaves both to CheckLaunchBlockers.
  fake.workspace.running = {{"/x/Tavelo.app/Contents/MacOS/Tavelo", 77}};
  LaunchPlan plan = delegate.PlanLaunch(LaunchRule::kMountEvent, {{VolumePath("D"), std::string("D"), 1, true}});
  EXPECT_THAT(plan.blockers, IsEmpty());
  CheckLaunchBlockers(plan, fake.platform, kChecksBeforeLaunch);
  EXPECT_THAT(plan.blockers, ElementsAre(LaunchBlocker::kAlreadyRunning));
  EXPECT_EQ(fake.wifi.calls, 0);
  // The same plan is checked again: kAlreadyRunning must not be listed twice, and the other two
  // come after it because the report asks for more checks.
  CheckLaunchBlockers(plan, fake.platform, kChecksForReport);
  EXPECT_THAT(plan.blockers, ElementsAre(LaunchBlocker::kAlreadyRunning, LaunchBlocker::kNoWifi,
                                         LaunchBlocker::kNoBundleOnDongle));
  // The path and pid come from the plan, which the check must have filled, since no platform is
  // passed here.
  EXPECT_EQ(DescribeLaunchBlocker(plan, LaunchBlocker::kAlreadyRunning, BlockerText::kLogLine),
            "Tavelo already running- path: /x/Tavelo.app/Contents/MacOS/Tavelo, pid: 77");
  EXPECT_EQ(DescribeLaunchBlocker(plan, LaunchBlocker::kAlreadyRunning, BlockerText::kReportLine),
            "Tavelo.app is already running");

  delegate.setDongleBundleName(std::nullopt);
  SetProfiles({});
  // Planning does not stop at the first obstacle; it lists all three, in this order.
  const LaunchPlan empty = delegate.PlanLaunch(LaunchRule::kStartUpScan, {});
  EXPECT_THAT(empty.blockers, ElementsAre(LaunchBlocker::kNoBundleName, LaunchBlocker::kNoProfiles,
                                          LaunchBlocker::kNoDongle));
}

}  // namespace
}  // namespace monitor_test
