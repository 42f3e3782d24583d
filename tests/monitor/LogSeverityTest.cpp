// Each line's severity is stated where it is written (it becomes the journal priority); the
// wording of a line, or a volume's name in it, does not decide it.

#include "tests/monitor/MonitorFixture.h"

namespace monitor_test {
namespace {

using platform::LogSeverity;

class LogSeverityTest : public MonitorTest {
 protected:
  // The severity of the first line that starts with `start`.
  std::optional<LogSeverity> SeverityOf(const std::string& start) const {
    for (size_t i = 0; i < fake.log.lines.size(); ++i) {
      if (fake.log.lines[i].rfind(start, 0) == 0) return fake.log.severities[i];
    }
    ADD_FAILURE() << "no line starts with " << start;
    return std::nullopt;
  }
};

TEST_F(LogSeverityTest, ErrorsWarningsAndTheRest) {
  // A volume named "Error" with no Wi-Fi: the arrival is information, the Wi-Fi answer a
  // warning.
  SetProfiles({MakeProfile(false, std::nullopt, true)});
  fake.wifi.present = false;
  delegate.OnDongleMounted({std::string("Error"), VolumePath("E")});
  EXPECT_EQ(SeverityOf("Device arrival- volumeName: Error"), LogSeverity::kInfo);
  EXPECT_EQ(SeverityOf("No WIFI interface"), LogSeverity::kWarning);

  // A copy that fails is an error, the lines around it are not.
  fake.wifi.present = true;
  fake.files.copyFailsAfterFiles = 1;
  delegate.OnDongleMounted({std::string("D"), MakeDongle("D")});
  EXPECT_EQ(SeverityOf("Found WIFI interface"), LogSeverity::kInfo);
  EXPECT_EQ(SeverityOf("Ready to launch Tavelo"), LogSeverity::kInfo);
  EXPECT_EQ(SeverityOf("Error copying files: "), LogSeverity::kError);

  // What stops a launch: a missing bundle name is an error, a running instance is not.
  fake.workspace.running = {{"/x/Tavelo.app/Contents/MacOS/Tavelo", 7}};
  delegate.OnDongleUnmounted({std::string("D"), VolumePath("D")});
  delegate.OnDongleMounted({std::string("D"), VolumePath("D")});
  EXPECT_EQ(SeverityOf("Tavelo already running- "), LogSeverity::kInfo);
  delegate.setDongleBundleName(std::nullopt);
  delegate.OnDongleUnmounted({std::string("D"), VolumePath("D")});
  delegate.OnDongleMounted({std::string("D"), VolumePath("D")});
  EXPECT_EQ(SeverityOf("Error: the monitor's Info.plist has no nDXBundleName"), LogSeverity::kError);

}

TEST_F(LogSeverityTest, StartUpWithoutProfilesIsAnError) {
  delegate.applicationDidFinishLaunching();
  EXPECT_EQ(SeverityOf("Error: the monitor's resources hold no UI/Default/FeatureSet.dat"),
            LogSeverity::kError);
  EXPECT_EQ(SeverityOf("m_DongleBundleName = "), LogSeverity::kInfo);
}

}  // namespace
}  // namespace monitor_test
