// Only the user at the seat is served: another user's stick is left alone, and a dongle
// plugged in while this user's session is not the active one waits for the session's
// return (if it is still mounted then).

#include <sstream>

#include "monitor/MonitorCheck.h"
#include "tests/monitor/MonitorFixture.h"

namespace monitor_test {
namespace {

using platform::SessionState;
using ::testing::HasSubstr;

// The profile asks for the label TAVELO and the installed application exists, so a mounted stick
// with that label would normally launch. When a test here counts no launch, the reason is the user
// or session rule and not missing set-up.
class SessionRulesTest : public MonitorTest {
 protected:
  SessionRulesTest() {
    SetProfiles({MakeProfile(true, std::string("TAVELO"))});
    platform::fake::WriteBundle(InstalledBundle(), "1.0");
    // Without this hook SetState would not reach the delegate, and a waiting dongle would never be
    // taken up when the session comes back.
    fake.session.ObserveChanges([this] { delegate.OnSessionChanged(); });
  }
  size_t Launches() const { return fake.workspace.launches.size(); }
};

TEST_F(SessionRulesTest, AnotherUsersDongleGetsOneLineAndNothingElse) {
  fake.wifi.present = false;  // would alert for a dongle of this user
  const std::string bobs = MakeDongle("TAVELO");
  // The owner is looked up by mount path, not by label. That is why a second stick with the same
  // label TAVELO, at another path, counts as this user's own further down.
  fake.volumes.otherUsers[bobs] = "bob";
  fake.volumes.Mount("TAVELO", bobs);
  // ElementsAre wants exactly these two lines. No "Start checking process" follows, so the owner
  // is tested before any profile is compared.
  EXPECT_THAT(fake.log.lines,
              ::testing::ElementsAre("Device arrival- volumeName: TAVELO, volumeURL: " + bobs + ", DongleVolumeName: (null)",
                                     "Volume of another user- volumeName: TAVELO, volumeURL: " + bobs + ", user: bob"));
  EXPECT_TRUE(fake.ui.alerts.empty());
  EXPECT_EQ(Launches(), 0u);
  EXPECT_EQ(fake.files.copies, 0);
  EXPECT_TRUE(fake.defaults.values.empty());
  // A remembered name makes the monitor ignore mounts under other names, so a stick that is not
  // served must leave none behind.
  EXPECT_FALSE(delegate.DongleVolumeName());

  // This user's own dongle afterwards is served as always.
  fake.wifi.present = true;
  fake.volumes.Mount("TAVELO", MakeDongle("MINE"));
  EXPECT_EQ(Launches(), 1u);
}

TEST_F(SessionRulesTest, TheStartUpScanPassesOverAnotherUsersDongle) {
  const std::string mine = MakeDongle("MINE");
  const std::string bobs = MakeDongle("BOBS");
  // Both volumes are removable, readable and carry the wanted label, which leaves the owner as the
  // one difference the scan can act on.
  fake.volumes.AddMounted({mine, std::string("TAVELO"), 1000, true});
  fake.volumes.AddMounted({bobs, std::string("TAVELO"), 1000, true});  // last: the scan's pick otherwise
  fake.volumes.otherUsers[bobs] = "bob";
  const LaunchPlan plan = delegate.scanMountedDongle();
  ASSERT_TRUE(plan.dongle);
  EXPECT_EQ(plan.dongle->path, mine);

  platform::fake::FakeInstanceLock lock;
  std::ostringstream report;
  // CheckMonitor receives the platform and not the delegate, so the bundle name is put where the
  // platform can supply it.
  fake.mainBundle.infoDictionary["nDXBundleName"] = "Tavelo.app";
  CheckMonitor(fake.platform, lock, "/b", report);
  EXPECT_THAT(report.str(), HasSubstr(bobs + "\tlabel \"TAVELO\"\tremovable: yes\tprofile: none\tanother user's (bob)\n"));
  EXPECT_THAT(report.str(), HasSubstr("Session: unknown"));
}

TEST_F(SessionRulesTest, ADongleWaitsForTheSessionAndIsHandledWhenItIsActiveAgain) {
  // The state is assigned directly instead of through SetState, so the session is already inactive
  // at the mount and no change has been announced.
  fake.session.state = SessionState::Inactive;
  fake.wifi.present = false;  // no alert on a screen nobody looks at either
  const std::string dongle = MakeDongle("TAVELO");
  fake.volumes.Mount("TAVELO", dongle);
  EXPECT_EQ(Launches(), 0u);
  EXPECT_TRUE(fake.ui.alerts.empty());
  EXPECT_TRUE(Logged("Session inactive- the application is started when this user's session is active again"));
  // A waiting dongle is kept apart from a handled one: PendingDongle is filled while
  // DongleVolumeName stays empty.
  EXPECT_FALSE(delegate.DongleVolumeName());
  ASSERT_TRUE(delegate.PendingDongle());

  // Wi-Fi has to be back before the state changes, because the waiting dongle is handled inside
  // SetState and a missing interface would then raise the alert instead of a launch.
  fake.wifi.present = true;
  fake.session.SetState(SessionState::Active);
  EXPECT_TRUE(Logged("Session active- handling the dongle still mounted at " + dongle));
  ASSERT_EQ(Launches(), 1u);
  EXPECT_EQ(fake.workspace.launches[0].bundlePath, InstalledBundle());
  // Taking up the dongle empties the pending slot. The second return to Active below therefore
  // finds nothing to start, and the count stays at 1.
  EXPECT_FALSE(delegate.PendingDongle());
  // Away and back again: the dongle was handled, nothing more.
  fake.session.SetState(SessionState::Inactive);
  fake.session.SetState(SessionState::Active);
  EXPECT_EQ(Launches(), 1u);
}

TEST_F(SessionRulesTest, ADonglePulledOutMeanwhileIsForgotten) {
  fake.session.state = SessionState::Inactive;
  const std::string dongle = MakeDongle("TAVELO");
  fake.volumes.Mount("TAVELO", dongle);
  // The unmount arrives while the session is still inactive and must clear the pending slot, or
  // the return to Active would try a path that is gone.
  fake.volumes.Unmount(dongle);
  EXPECT_FALSE(delegate.PendingDongle());
  fake.session.SetState(SessionState::Active);
  EXPECT_EQ(Launches(), 0u);
}

TEST_F(SessionRulesTest, WithoutALoginManagerEverythingIsAsBefore) {
  // Unknown is treated like Active: the mount launches at once and nothing is put aside.
  fake.session.state = SessionState::Unknown;
  fake.volumes.Mount("TAVELO", MakeDongle("TAVELO"));
  EXPECT_EQ(Launches(), 1u);
  EXPECT_FALSE(delegate.PendingDongle());
}

TEST_F(SessionRulesTest, TheStartUpLaunchWaitsForTheSessionToo) {
  fake.session.state = SessionState::Inactive;
  fake.wifi.present = false;
  const std::string dongle = MakeDongle("TAVELO");
  // AddMounted lists the volume without a mount event, so it is the start-up check that has to
  // find it and put it aside.
  fake.volumes.AddMounted({dongle, std::string("TAVELO"), 1000, true});
  delegate.CheckFirstActivation();
  // The session is tested ahead of the Wi-Fi alert, so a missing interface stays silent until
  // somebody is at the screen.
  EXPECT_TRUE(fake.ui.alerts.empty());
  EXPECT_EQ(Launches(), 0u);
  ASSERT_TRUE(delegate.PendingDongle());
  EXPECT_EQ(delegate.PendingDongle()->path, dongle);

  fake.wifi.present = true;
  fake.session.SetState(SessionState::Active);
  EXPECT_EQ(Launches(), 1u);
}

// The dongle's seat decides, not whether the user is active somewhere: with the user in
// front of seat0 and another user in front of seat1, a dongle plugged in at seat1 waits
// until seat1's session is this user's; the start-up scan asks the same seat.
TEST_F(SessionRulesTest, OnlyTheSeatTheDongleIsAttachedToCounts) {
  fake.session.seats = {{"seat0", SessionState::Active}, {"seat1", SessionState::Inactive}};
  fake.session.state = SessionState::Active;  // a volume of no seat, or any other seat
  const std::string dongle = MakeDongle("TAVELO");
  fake.volumes.seats[dongle] = "seat1";
  fake.volumes.Mount("TAVELO", dongle);
  EXPECT_EQ(Launches(), 0u);
  EXPECT_TRUE(Logged("Session inactive- the application is started when this user's session is active again"));
  ASSERT_TRUE(delegate.PendingDongle());
  EXPECT_EQ(delegate.PendingDongle()->seat, std::optional<std::string>("seat1"));

  // A change elsewhere wakes the monitor, but the dongle's seat is still another's.
  fake.session.SetSeatState("seat0", SessionState::Inactive);
  fake.session.SetSeatState("seat0", SessionState::Active);
  EXPECT_EQ(Launches(), 0u);
  EXPECT_FALSE(Logged("Session active- handling the dongle still mounted at " + dongle));
  ASSERT_TRUE(delegate.PendingDongle());
  fake.session.SetSeatState("seat1", SessionState::Active);
  EXPECT_TRUE(Logged("Session active- handling the dongle still mounted at " + dongle));
  EXPECT_EQ(Launches(), 1u);
  EXPECT_FALSE(delegate.PendingDongle());

  // The same dongle present at start-up, on the seat that is another's again.
  fake.session.SetSeatState("seat1", SessionState::Inactive);
  fake.volumes.Unmount(dongle);
  fake.volumes.AddMounted({dongle, std::string("TAVELO"), 1000, true, std::string("seat1")});
  AppDelegate later(fake.platform);
  later.setDongleBundleName(std::string("Tavelo.app"));
  later.setM_listAllProfiles({MakeProfile(true, std::string("TAVELO"))});
  later.CheckFirstActivation();
  EXPECT_EQ(Launches(), 1u);
  ASSERT_TRUE(later.PendingDongle());
  EXPECT_EQ(later.PendingDongle()->seat, std::optional<std::string>("seat1"));
}

}  // namespace
}  // namespace monitor_test
