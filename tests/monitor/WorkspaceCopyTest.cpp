// The workspace copy's result per outcome, with what each outcome leaves in the workspace,
// in the log and on the clock.

#include <filesystem>

#include "monitor/WorkspaceCopy.h"
#include "tests/monitor/MonitorFixture.h"

namespace monitor_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct CopyCase {
  const char* name;
  std::optional<std::string> workspaceVersion;  // none: no workspace folder at all
  std::string dongleVersion;
  bool signedList;        // keys pinned and the dongle's bundle accepted
  bool copyFails;         // the copy breaks off half-way
  bool differs;           // a copied file does not match the signed list
  WorkspaceCopyResult result;
  std::optional<std::string> versionAfter;  // of the workspace bundle
  bool pauses;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class WorkspaceCopyTest : public MonitorTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(WorkspaceCopyTest, ResultSaysWhatHappened) {
  const CopyCase& c = GetParam();
  const std::string dongle = MakeDongle("D", c.dongleVersion);
  if (c.workspaceVersion) platform::fake::WriteBundle(WorkspaceBundle(), c.workspaceVersion);
  if (c.signedList) {
    fake.trust.PinKey();
    fake.trust.Accept(dongle + "/Tavelo.app", "list-1");
    // A workspace bundle of the same version counts as the signed list's only with its record.
    if (c.workspaceVersion) fake.trust.records[WorkspaceBundle()] = "list-1";
  }
  if (c.copyFails) fake.files.copyFailsAfterFiles = 1;
  if (c.differs) fake.trust.copyProblems["Contents/MacOS/Tavelo"] = "Tavelo.app/Contents/MacOS/Tavelo does not match";
  SetProfiles({MakeProfile(false, std::nullopt, true)});
  LaunchPlan plan = delegate.PlanLaunch(LaunchRule::kMountEvent, {{dongle, std::string("D"), 1000, true}});
  CheckLaunchBlockers(plan, fake.platform, kCheckSignature);
  ASSERT_TRUE(plan.Launches());

  WorkspaceCopy copy(fake.platform);
  const WorkspaceCopyOutcome outcome = copy.Update(plan);

  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(outcome.refusal.empty(), c.result != WorkspaceCopyResult::kRefused) << outcome.refusal;
  EXPECT_EQ(fake.bundles.bundleVersion(WorkspaceBundle()), c.versionAfter);
  EXPECT_EQ(fake.clock.sleeps.size(), c.pauses ? 1u : 0u);
  // Whatever happened, no temporary copy is left beside the bundle.
  if (fs::exists(WorkspaceFolder())) {
    for (const auto& entry : fs::directory_iterator(WorkspaceFolder())) {
      EXPECT_EQ(entry.path().filename(), "Tavelo.app");
    }
  }
  // Only a failed copy says so in the log; a refusal is the caller's to log and alert.
  const bool loggedFailure = Logged("Error copying files: Input/output error");
  EXPECT_EQ(loggedFailure, c.result == WorkspaceCopyResult::kCopyFailed);
  EXPECT_THAT(fake.ui.alerts, IsEmpty());
  EXPECT_THAT(fake.workspace.launches, IsEmpty());
}

using R = WorkspaceCopyResult;
INSTANTIATE_TEST_SUITE_P(
    Outcomes, WorkspaceCopyTest,
    ::testing::Values(
        CopyCase{"FirstCopyInstalls", std::nullopt, "1.0", false, false, false, R::kInstalled, "1.0", true},
        CopyCase{"OtherVersionInstalls", "1.0", "2.0", false, false, false, R::kInstalled, "2.0", true},
        CopyCase{"SameVersionIsKept", "1.10", "1.10", false, false, false, R::kKept, "1.10", false},
        CopyCase{"SameSignedVersionIsKept", "1.0", "1.0", true, false, false, R::kKept, "1.0", false},
        CopyCase{"CopyFailureKeepsTheOldBundle", "1.0", "2.0", false, true, false, R::kCopyFailed, "1.0", true},
        CopyCase{"FirstCopyFailureLeavesNone", std::nullopt, "2.0", false, true, false, R::kCopyFailed,
                 std::nullopt, true},
        CopyCase{"DifferenceRefusesWithoutPause", "1.0", "2.0", true, false, true, R::kRefused, "1.0", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A plan without a copy step leaves the workspace alone.
class WorkspaceCopyPlanTest : public MonitorTest {};

TEST_F(WorkspaceCopyPlanTest, KeepsForAPlanWithoutCopy) {
  const std::string dongle = MakeDongle("D");
  SetProfiles({MakeProfile(false, std::nullopt, false)});
  const LaunchPlan plan = delegate.PlanLaunch(LaunchRule::kMountEvent, {{dongle, std::string("D"), 1000, true}});
  WorkspaceCopy copy(fake.platform);
  EXPECT_EQ(copy.Update(plan).result, WorkspaceCopyResult::kKept);
  EXPECT_EQ(fake.files.copies, 0);
  EXPECT_FALSE(fs::exists(WorkspaceFolder()));
  EXPECT_THAT(fake.clock.sleeps, IsEmpty());
  EXPECT_THAT(fake.log.lines, IsEmpty());
}

}  // namespace
}  // namespace monitor_test
