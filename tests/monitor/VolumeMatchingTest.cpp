// Volume arrival and departure, the start-up check, and the two forms of the launch record.

#include "tests/monitor/MonitorFixture.h"
#include "tests/support/ParamNames.h"

#include <type_traits>
#include <variant>

namespace monitor_test {
namespace {

using ::testing::ElementsAre;

// Most profiles here do not copy, so the installed bundle is what gets started. The tests compare
// two ways in: the mount handler, which takes the first matching profile and writes to the
// defaults, and the start-up check, which takes the last match and writes a property list.
class VolumeMatchingTest : public MonitorTest {
 protected:
  VolumeMatchingTest() { platform::fake::WriteBundle(InstalledBundle(), "1.0"); }

  // This record belongs to the mount handler. The start-up check writes a property list instead,
  // so after it this stays false even when something was launched.
  bool HasMountRecord() const { return fake.defaults.values.count("ActivationDrive") > 0; }
};

// --- Mount handler ---------------------------------------------------------------------

struct LabelCase {
  bool checkLabel;
  std::optional<std::string> label;
  // nullopt stands for a volume whose name could not be read, which is a different case from the
  // empty name.
  std::optional<std::string> volumeName;
  bool matches;
};

// GoogleTest uses this to describe the parameter, so a failure shows both texts and the expected
// result in one line.
void PrintTo(const LabelCase& c, std::ostream* os) {
  *os << (c.checkLabel ? "label test " : "no label test ") << c.label.value_or("(none)") << " vs "
      << c.volumeName.value_or("(none)") << (c.matches ? ": matches" : ": no match");
}

class LabelMatchingTest : public VolumeMatchingTest,
                          public ::testing::WithParamInterface<LabelCase> {};

TEST_P(LabelMatchingTest, MountMatchesByLabelIgnoringCase) {
  const LabelCase& c = GetParam();
  SetProfiles({MakeProfile(c.checkLabel, c.label)});
  // The handler is called directly because a volume name of nullopt has to be passed as well.
  delegate.OnDongleMounted({c.volumeName, VolumePath("V")});
  EXPECT_EQ(fake.workspace.launches.size(), c.matches ? 1u : 0u);
  // Launch, record and the passing log line belong together. A label that does not match must
  // leave out all three.
  EXPECT_EQ(HasMountRecord(), c.matches);
  EXPECT_EQ(Logged("Check result- LabelPass: 1, VidPidPass: 1"), c.matches);
}

// "DONGLE2" shows that the whole name is compared and not just its beginning. "ÜBER" against
// "über" needs case folding beyond ASCII.
INSTANTIATE_TEST_SUITE_P(
    Labels, LabelMatchingTest,
    ::testing::Values(LabelCase{true, "DONGLE", "dongle", true},
                      LabelCase{true, "DONGLE", "Dongle", true},
                      LabelCase{true, "DONGLE", "DONGLE", true},
                      LabelCase{true, "DONGLE", "DONGLE2", false},
                      LabelCase{true, "DONGLE", "", false},
                      LabelCase{true, "ÜBER", "über", true},
                      // A label test with no label to compare with accepts nothing.
                      LabelCase{true, std::nullopt, "DONGLE", false},
                      LabelCase{true, std::nullopt, std::nullopt, false},
                      // A volume without a readable name passes no label test ...
                      LabelCase{true, "DONGLE", std::nullopt, false},
                      // ... while a profile without the test accepts every volume.
                      LabelCase{false, "DONGLE", "anything", true},
                      LabelCase{false, std::nullopt, std::nullopt, true}),
    [](const ::testing::TestParamInfo<LabelCase>& info) {
      // GoogleTest requires unique names made of plain characters. The index at the end keeps two
      // cases apart even if their texts come out the same.
      return (info.param.checkLabel ? "" : std::string("any_")) + test_names::Text(info.param.label) + "_vs_" +
             test_names::Text(info.param.volumeName) + "_" + std::to_string(info.index);
    });

TEST_F(VolumeMatchingTest, MountLaunchWritesRecordLogsAndClearsTheDrive) {
  // Only the second profile matches: its position is recorded and its CopyFile is used.
  SetProfiles({MakeProfile(true, "OTHER", true), MakeProfile(true, "DONGLE", false)});
  const std::string path = VolumePath("DONGLE");
  fake.volumes.Mount("dongle", path, /*removable=*/true);

  // The line is written before the dongle is remembered, so the name is still null although this
  // very volume is then accepted.
  EXPECT_EQ(fake.log.lines.front(),
            "Device arrival- volumeName: dongle, volumeURL: " + path + ", DongleVolumeName: (null)");
  // Both profiles are compared in list order, and Wi-Fi is looked for after a match is found. The
  // copy step is skipped because the second profile sets CopyFile to false, although the first has
  // it true.
  EXPECT_THAT(LinesFrom("Start checking process"),
              ElementsAre("Start checking process", "dataProfile.CheckUsbLabel = 1",
                          "dataProfile.LabelName = OTHER", "dataProfile.CheckUsbLabel = 1",
                          "dataProfile.LabelName = DONGLE",
                          "Check result- LabelPass: 1, VidPidPass: 1", "Found WIFI interface",
                          "Ready to launch Tavelo", "no necessary to copy file",
                          "appSupportDirectory: " + fake.paths.applications,
                          "Tavelo destPath: " + InstalledBundle(),
                          "Send msg to Tavelo:LaunchByMonitor"));

  ASSERT_EQ(fake.defaults.synchronized.size(), 1u);
  // This is the state at the moment of synchronizing, so both values must have been set before the
  // defaults were saved.
  const auto& stored = fake.defaults.synchronized[0];
  EXPECT_EQ(std::get<std::string>(stored.at("ActivationDrive")), path);
  // Positions count from 0, so the second profile is stored as 1, here as an integer.
  EXPECT_EQ(std::get<int64_t>(stored.at("ActivationProfileNo")), 1);
  EXPECT_TRUE(fake.propertyLists.writes.empty());

  ASSERT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_EQ(fake.workspace.launches[0].bundlePath, InstalledBundle());
  EXPECT_EQ(delegate.ProfileIdx(), 1);
  EXPECT_EQ(delegate.DongleVolumeName(), "dongle");
  // The mount handler drops its drive object once the launch is done, whereas the start-up check
  // leaves its own in place.
  EXPECT_EQ(delegate.m_ActivateDrive(), nullptr);
  EXPECT_TRUE(fake.ui.alerts.empty());
}

TEST_F(VolumeMatchingTest, FirstMatchingProfileWins) {
  fake.defaults.values["Unrelated"] = std::string("kept");
  SetProfiles({MakeProfile(false, std::nullopt), MakeProfile(true, "DONGLE")});
  fake.volumes.Mount("DONGLE", VolumePath("DONGLE"));
  EXPECT_EQ(fake.workspace.launches.size(), 1u);
  // Both profiles would accept this volume, and position 0 shows that the search stops at the
  // first one that leads to a launch.
  EXPECT_EQ(std::get<int64_t>(fake.defaults.values.at("ActivationProfileNo")), 0);
  EXPECT_EQ(std::get<std::string>(fake.defaults.values.at("Unrelated")), "kept");
}

TEST_F(VolumeMatchingTest, NoWifiAlertsOncePerMatchingProfileAndRecordsNothing) {
  fake.wifi.present = false;
  SetProfiles({MakeProfile(true, "DONGLE"), MakeProfile(true, "OTHER"), MakeProfile(false, std::nullopt)});
  fake.volumes.Mount("DONGLE", VolumePath("DONGLE"));
  // Profile 0 matches by label and profile 2 has no label test, while OTHER fails. Without Wi-Fi a
  // match does not end the search, so 2 alerts come from 3 profiles.
  EXPECT_EQ(AlertCount(kNoWifi), 2u);
  EXPECT_EQ(fake.ui.alerts[0].button, "Ok");
  EXPECT_FALSE(HasMountRecord());
  EXPECT_TRUE(fake.defaults.synchronized.empty());
  EXPECT_TRUE(fake.workspace.launches.empty());
  // Nothing is remembered after the failure, so the next mount is examined from the beginning and
  // can succeed once Wi-Fi is there.
  EXPECT_FALSE(delegate.DongleVolumeName().has_value());
  EXPECT_EQ(delegate.m_ActivateDrive(), nullptr);
}

TEST_F(VolumeMatchingTest, RememberedDongleIgnoresOtherVolumesUntilUnmounted) {
  SetProfiles({MakeProfile(false, std::nullopt)});
  fake.volumes.Mount("A", VolumePath("A"));
  ASSERT_EQ(fake.workspace.launches.size(), 1u);

  fake.log.lines.clear();
  // The profile would accept B, but A is remembered. The arrival line is then the whole log, and
  // no check begins.
  fake.volumes.Mount("B", VolumePath("B"));
  EXPECT_THAT(fake.log.lines, ElementsAre("Device arrival- volumeName: B, volumeURL: " +
                                          VolumePath("B") + ", DongleVolumeName: A"));
  EXPECT_EQ(fake.workspace.launches.size(), 1u);

  // Another volume going away does not forget the dongle.
  fake.volumes.Unmount(VolumePath("B"));
  EXPECT_EQ(fake.log.lines.back(), "Unmouted arrival- volumeName: B, DongleVolumeName: A");
  EXPECT_EQ(delegate.DongleVolumeName(), "A");

  // The name of the volume going away is compared with the remembered one, and this time they are
  // equal. The log line still shows A because it is written before the name is cleared.
  fake.volumes.Unmount(VolumePath("A"));
  EXPECT_EQ(fake.log.lines.back(), "Unmouted arrival- volumeName: A, DongleVolumeName: A");
  EXPECT_FALSE(delegate.DongleVolumeName().has_value());

  fake.volumes.Mount("B", VolumePath("B"));
  EXPECT_EQ(fake.workspace.launches.size(), 2u);
  EXPECT_EQ(delegate.DongleVolumeName(), "B");
}

TEST_F(VolumeMatchingTest, RememberedDongleMountedAgainIsExaminedAgain) {
  SetProfiles({MakeProfile(true, "DONGLE")});
  delegate.OnDongleMounted({std::string("DONGLE"), VolumePath("DONGLE")});
  // The name differs from the remembered one only in case and so counts as the same dongle. It is
  // checked again, and the record moves on to the new path.
  delegate.OnDongleMounted({std::string("dongle"), VolumePath("dongle")});
  ASSERT_EQ(fake.workspace.launches.size(), 2u);
  EXPECT_EQ(std::get<std::string>(fake.defaults.values.at("ActivationDrive")), VolumePath("dongle"));
}

TEST_F(VolumeMatchingTest, MountAcceptsNonRemovableVolumes) {
  SetProfiles({MakeProfile(false, std::nullopt)});
  // The mount handler does not ask whether a volume is removable. The start-up scan does, and
  // passes over fixed volumes.
  fake.volumes.Mount("Disk Image", VolumePath("Disk Image"), /*removable=*/false);
  EXPECT_EQ(fake.workspace.launches.size(), 1u);
}

TEST_F(VolumeMatchingTest, UnmatchedVolumeOnlyLogs) {
  SetProfiles({MakeProfile(true, "DONGLE")});
  fake.volumes.Mount("USBSTICK", VolumePath("USBSTICK"));
  EXPECT_EQ(fake.log.lines.size(), 4u);  // arrival, start, and the profile's two lines
  // Wi-Fi is not looked for until a profile matches, so an ordinary stick causes neither that work
  // nor an alert.
  EXPECT_EQ(fake.wifi.calls, 0);
  EXPECT_TRUE(fake.workspace.launches.empty());
  EXPECT_TRUE(fake.ui.alerts.empty());
  EXPECT_FALSE(HasMountRecord());
}

// --- Start-up check --------------------------------------------------------------------

struct FlagCase {
  std::optional<platform::PropertyValue> stored;
  bool launches;
};

// The stored MonitorActivation value as text.
std::string Describe(const std::optional<platform::PropertyValue>& stored) {
  // Unset is kept apart from false in the text, though both lead to a launch, because the text
  // also names the test cases.
  if (!stored) return "unset";
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The branches are chosen at compile time. With an ordinary if, the call to std::to_string
        // would also have to compile for a string, and it does not.
        if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        else if constexpr (std::is_same_v<T, std::string>) return "text " + v;
        else return std::to_string(v);
      },
      *stored);
}

void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << "MonitorActivation " << Describe(c.stored) << (c.launches ? ": launches" : ": no launch");
}

class StartupFlagTest : public VolumeMatchingTest,
                        public ::testing::WithParamInterface<FlagCase> {};

// The flag decides about the launch and the property list together. The scan and the writing of
// the flag happen in all four cases.
TEST_P(StartupFlagTest, FlagDecidesWhetherTheStartupCheckLaunches) {
  // An unset value is left out of the defaults altogether, as on the very first start.
  if (GetParam().stored) fake.defaults.values["MonitorActivation"] = *GetParam().stored;
  SetProfiles({MakeProfile(true, "DONGLE")});
  fake.volumes.AddMounted({VolumePath("DONGLE"), "DONGLE", 1000, true});

  delegate.CheckFirstActivation();

  EXPECT_EQ(fake.workspace.launches.size(), GetParam().launches ? 1u : 0u);
  EXPECT_EQ(fake.propertyLists.writes.size(), GetParam().launches ? 1u : 0u);
  ASSERT_EQ(fake.defaults.synchronized.size(), 1u);
  // The flag ends up true whatever it was before, so the launch by this check happens once and not
  // at each later start.
  EXPECT_EQ(std::get<bool>(fake.defaults.synchronized[0].at("MonitorActivation")), true);
  // The scan runs in every case and leaves its record in place.
  ASSERT_NE(delegate.m_ActivateDrive(), nullptr);
  EXPECT_EQ(delegate.m_ActivateDrive()->driveUrl.path(), VolumePath("DONGLE"));
  // The start-up check does not remember a name. A mount that follows is therefore examined
  // instead of being ignored as a second dongle.
  EXPECT_FALSE(delegate.DongleVolumeName().has_value());
  EXPECT_FALSE(HasMountRecord());
}

// Text that is present counts as set, just like true. It is written as a std::string so that the
// variant holds text, since a bare literal might be taken as a bool.
INSTANTIATE_TEST_SUITE_P(States, StartupFlagTest,
                         ::testing::Values(FlagCase{std::nullopt, true},
                                           FlagCase{platform::PropertyValue(false), true},
                                           FlagCase{platform::PropertyValue(true), false},
                                           FlagCase{platform::PropertyValue(std::string("YES")), false}),
    [](const ::testing::TestParamInfo<FlagCase>& info) {
                           return test_names::Sanitized(Describe(info.param.stored));
                         });

TEST_F(VolumeMatchingTest, StartupRecordNamesLastMatchingRemovableVolume) {
  // The last profile accepts any volume, so the volumes skipped below are passed over by the scan
  // itself and not for a label that fails.
  SetProfiles({MakeProfile(true, "DONGLE"), MakeProfile(true, "OTHER"), MakeProfile(false, std::nullopt)});
  fake.volumes.AddMounted({VolumePath("DONGLE"), "DONGLE", 1000, true});
  fake.volumes.AddMounted({VolumePath("LATER"), "dongle", 1000, true});
  // Skipped: not removable, or a value that cannot be read.
  fake.volumes.AddMounted({VolumePath("FIXED"), "DONGLE", 1000, false});
  // These unreadable volumes come after LATER in the list. If one of them were not skipped, it
  // would be the last match and take its place.
  fake.volumes.AddMounted({VolumePath("NONAME"), std::nullopt, 1000, true});
  fake.volumes.AddMounted({VolumePath("NOSIZE"), "DONGLE", std::nullopt, true});
  fake.volumes.AddMounted({VolumePath("NOFLAG"), "DONGLE", 1000, std::nullopt});

  delegate.CheckFirstActivation();

  ASSERT_NE(delegate.m_ActivateDrive(), nullptr);
  EXPECT_EQ(delegate.m_ActivateDrive()->driveUrl.path(), VolumePath("LATER"));
  EXPECT_TRUE(delegate.m_ActivateDrive()->activation);
  EXPECT_EQ(delegate.m_ActivateDrive()->pdData, delegate.m_listAllProfiles()[2]);
  // LATER matches profile 0 by label and profile 2 because that has no test, and the last match is
  // kept. The mount handler would have chosen 0.
  EXPECT_EQ(delegate.ProfileIdx(), 2);

  ASSERT_EQ(fake.propertyLists.writes.size(), 1u);
  const auto& [recordPath, record] = fake.propertyLists.writes[0];
  EXPECT_EQ(recordPath, fake.paths.preferences + "/com.Morvik.ActivateData.plist");
  // The position is stored as the text "2" here, while the mount handler stores an integer. A
  // reader of the two records has to expect both forms.
  EXPECT_EQ(record, (platform::PropertyDictionary{{"ActivationDrive", VolumePath("LATER")},
                                                  {"ActivationProfileNo", std::string("2")}}));
  EXPECT_TRUE(Logged("Ready to launch Tavelo"));
  EXPECT_EQ(fake.workspace.launches.size(), 1u);
}

TEST_F(VolumeMatchingTest, StartupWithoutDongleLaunchesNothing) {
  SetProfiles({MakeProfile(true, "DONGLE")});
  fake.volumes.AddMounted({VolumePath("USB"), "USB", 1000, true});
  delegate.CheckFirstActivation();
  // The start-up check looks for Wi-Fi even when no dongle matches, unlike the mount handler.
  EXPECT_EQ(fake.wifi.calls, 1);
  EXPECT_TRUE(fake.ui.alerts.empty());
  EXPECT_TRUE(fake.propertyLists.writes.empty());
  EXPECT_TRUE(fake.workspace.launches.empty());
  EXPECT_EQ(delegate.m_ActivateDrive(), nullptr);
}

TEST_F(VolumeMatchingTest, StartupWithoutWifiAlertsOnceThenNeverAgain) {
  fake.wifi.present = false;
  delegate.CheckFirstActivation();
  EXPECT_EQ(AlertCount(kNoWifi), 1u);
  EXPECT_TRUE(Logged("No WIFI interface"));

  // A second delegate on the same platform finds the defaults the first one stored, as the next
  // start of the program would. The alert count stays at 1 although Wi-Fi is still missing.
  AppDelegate nextStart(fake.platform);
  nextStart.CheckFirstActivation();
  EXPECT_EQ(AlertCount(kNoWifi), 1u);
}

TEST_F(VolumeMatchingTest, StartupLaunchFailureStillWritesRecord) {
  // Both the writing of the record and the launch are made to fail, and neither failure may stop
  // the check halfway.
  fake.propertyLists.succeed = false;
  fake.workspace.failLaunches = true;
  SetProfiles({MakeProfile(false, std::nullopt)});
  fake.volumes.AddMounted({VolumePath("D"), "D", 1000, true});
  delegate.CheckFirstActivation();
  // The fake counts attempts, so this shows that the launch was tried even though the record could
  // not be written.
  EXPECT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_EQ(AlertCount(kLaunchFailed), 1u);
  // The drive found by the scan stays in place after the failure, just as it does after a
  // successful start-up launch.
  EXPECT_NE(delegate.m_ActivateDrive(), nullptr);
}

}  // namespace
}  // namespace monitor_test
