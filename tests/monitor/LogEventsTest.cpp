// The events beside the monitor's log lines: each kind once, on the line that tells of it,
// with the facts it has. The lines' text is what the other tests match.

#include <filesystem>
#include <functional>
#include <map>

#include "tests/monitor/MonitorFixture.h"
#include "tests/support/ParamNames.h"

namespace monitor_test {
namespace {

using platform::LogEvent;
using platform::LogEventKind;
namespace fs = std::filesystem;

// An event's facts by name, absent ones left out, so a whole event compares in one step.
std::map<std::string, std::string> Facts(const LogEvent& e) {
  std::map<std::string, std::string> facts;
  const auto text = [&facts](const char* name, const std::optional<std::string>& value) {
    if (value) facts[name] = *value;
  };
  const auto number = [&facts](const char* name, const auto& value) {
    if (value) facts[name] = std::to_string(*value);
  };
  text("label", e.label);
  text("mountPoint", e.mountPoint);
  number("profile", e.profile);
  text("bundleName", e.bundleName);
  text("bundlePath", e.bundlePath);
  text("bundleVersion", e.bundleVersion);
  text("bundleIdentifier", e.bundleIdentifier);
  text("reason", e.reason);
  text("keyNumber", e.keyNumber);
  text("user", e.user);
  number("pid", e.pid);
  number("copyBytes", e.copyBytes);
  number("copyMicroseconds", e.copyMicroseconds);
  return facts;
}

using Facts_t = std::map<std::string, std::string>;

class LogEventsTest : public MonitorTest {
 public:
  LogEventsTest() {
    // A label with a newline, a quote, a right-to-left override and a byte that is no UTF-8:
    // the event keeps it as it is, the line escapes it.
    label = "TA\nVE\"LO\xe2\x80\xae\xff";
    dongle = VolumePath("stick");
    SetProfiles({MakeProfile(true, std::string("OTHER")), MakeProfile(true, label, true)});
  }

  // A bundle on the dongle with a version, an identifier and 7 + 9 bytes of data.
  void DongleBundle() {
    platform::fake::WriteFile(dongle + "/Tavelo.app/Contents/Info.plist",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                              "<key>CFBundleExecutable</key><string>Tavelo</string>\n"
                              "<key>CFBundleVersion</key><string>2.5</string>\n"
                              "<key>CFBundleIdentifier</key><string>com.example.tavelo</string>\n"
                              "</dict>\n</plist>\n");
    platform::fake::WriteFile(dongle + "/Tavelo.app/Contents/MacOS/Tavelo", "#!/bin/sh");
    bundleBytes = fs::file_size(dongle + "/Tavelo.app/Contents/Info.plist") + 9;
  }

  void Mount() {
    fs::create_directories(dongle);
    fake.volumes.Mount(label, dongle);
  }

  // The events of `kind`, each with its line.
  std::vector<std::pair<std::string, LogEvent>> EventsOf(LogEventKind kind) const {
    std::vector<std::pair<std::string, LogEvent>> found;
    for (const auto& recorded : fake.log.events) {
      if (recorded.event.kind == kind) found.emplace_back(fake.log.lines.at(recorded.line), recorded.event);
    }
    return found;
  }

  Facts_t Dongle(Facts_t more = {}) const {
    Facts_t facts{{"label", label}, {"mountPoint", dongle}, {"profile", "2"}, {"bundleName", "Tavelo.app"}};
    facts.merge(more);
    return facts;
  }

  std::string label;
  std::string dongle;
  uint64_t bundleBytes = 0;
};

TEST_F(LogEventsTest, ACopiedAndLaunchedDongleTellsItsLabelProfileBundleVersionSizeAndTime) {
  DongleBundle();
  fake.clock.step = 1500;
  Mount();

  const auto arrived = EventsOf(LogEventKind::kDongleArrived);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(Facts(arrived[0].second), (Facts_t{{"label", label}, {"mountPoint", dongle}}));
  EXPECT_TRUE(arrived[0].first.starts_with("Device arrival- volumeName: " + label + ", volumeURL: "));

  const auto copied = EventsOf(LogEventKind::kCopied);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].first, "Tavelo destPath: " + WorkspaceBundle());
  EXPECT_EQ(Facts(copied[0].second),
            Dongle({{"bundlePath", dongle + "/Tavelo.app"},
                    {"copyBytes", std::to_string(bundleBytes)},
                    {"copyMicroseconds", "1500"}}));

  const auto launched = EventsOf(LogEventKind::kLaunched);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].first, "Send msg to Tavelo:LaunchByMonitor");
  EXPECT_EQ(Facts(launched[0].second), Dongle({{"bundlePath", WorkspaceBundle()},
                                               {"bundleVersion", "2.5"},
                                               {"bundleIdentifier", "com.example.tavelo"}}));
  EXPECT_EQ(fake.log.events.size(), 3u);
  // The events change nothing that is checked: without keys nothing looks at a signature.
  EXPECT_TRUE(fake.trust.checked.empty());
}

// A log that keeps no events is not made to pay for them: no version read for the launch
// line, no watched copy.
TEST_F(LogEventsTest, ALogWithoutEventsGetsNoFactsThatCostADiskRead) {
  DongleBundle();
  fake.log.keepsEvents = false;
  Mount();
  const auto launched = EventsOf(LogEventKind::kLaunched);
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(Facts(launched[0].second), Dongle({{"bundlePath", WorkspaceBundle()}}));
  EXPECT_EQ(fake.files.observedCopies, 0);
  EXPECT_FALSE(EventsOf(LogEventKind::kCopied).at(0).second.copyBytes);
}

struct StopCase {
  std::string name;
  std::function<void(LogEventsTest&)> setUp;
  LogEventKind kind;
  std::string line;  // the line's text, with the placeholders of Expand
  Facts_t facts;     // on top of the dongle's, likewise
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopEventTest : public LogEventsTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  // "*" the dongle's mount point, "@" its label, "#" the workspace bundle.
  std::string Expand(const std::string& text) const {
    std::string out;
    for (const char c : text) {
      if (c == '*') {
        out += dongle;
      } else if (c == '@') {
        out += label;
      } else if (c == '#') {
        out += WorkspaceBundle();
      } else {
        out += c;
      }
    }
    return out;
  }
};

TEST_P(StopEventTest, TheLineThatStopsTheLaunchCarriesItsEvent) {
  const StopCase& c = GetParam();
  DongleBundle();
  c.setUp(*this);
  Mount();
  const auto events = EventsOf(c.kind);
  ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(fake.log.lines);
  EXPECT_EQ(events[0].first, Expand(c.line));
  Facts_t facts;
  for (const auto& [name, value] : c.facts) facts[name] = Expand(value);
  if (c.kind == LogEventKind::kOtherUsersVolume) {
    // No dongle of this user: the volume's own facts.
    facts.merge(Facts_t{{"label", label}, {"mountPoint", dongle}, {"profile", "2"}});
  } else {
    facts = Dongle(facts);
  }
  EXPECT_EQ(Facts(events[0].second), facts);
  // A failed copy still tries the start, as it always has (of an earlier copy, if any).
  if (c.kind != LogEventKind::kCopyFailed) {
    EXPECT_TRUE(EventsOf(LogEventKind::kLaunched).empty());
  }
}

platform::SignatureCheck Refused(const std::string& reason, bool withKey) {
  platform::SignatureCheck check;
  check.reason = reason;
  if (withKey) {
    platform::trust::KeyEntry key;
    key.key.number = {0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3};
    check.key = key;
  }
  return check;
}

INSTANTIATE_TEST_SUITE_P(
    Events, StopEventTest,
    ::testing::Values(
        StopCase{"Refused",
                 [](LogEventsTest& t) {
                   t.fake.trust.PinKey();
                   t.fake.trust.verdicts[t.dongle + "/Tavelo.app"] = Refused("key withdrawn", true);
                 },
                 LogEventKind::kRefused, "Refused */Tavelo.app: key withdrawn",
                 {{"bundlePath", "*/Tavelo.app"}, {"reason", "key withdrawn"}, {"keyNumber", "03020100EFBEADDE"}}},
        // Refused while copying: the signed key is known, the reason is the difference.
        StopCase{"RefusedWhileCopying",
                 [](LogEventsTest& t) {
                   t.fake.trust.PinKey();
                   t.fake.trust.Accept(t.dongle + "/Tavelo.app", "list-1");
                   t.fake.trust.copyProblems["Contents/MacOS/Tavelo"] = "Tavelo.app/Contents/MacOS/Tavelo does not match";
                 },
                 LogEventKind::kRefused, "Refused */Tavelo.app: Tavelo.app/Contents/MacOS/Tavelo does not match",
                 {{"bundlePath", "*/Tavelo.app"},
                  {"reason", "Tavelo.app/Contents/MacOS/Tavelo does not match"},
                  {"keyNumber", "0807060504030201"}}},
        StopCase{"RefusedUnsigned",
                 [](LogEventsTest& t) { t.fake.trust.PinKey(); },
                 LogEventKind::kRefused, "Refused */Tavelo.app: not signed",
                 {{"bundlePath", "*/Tavelo.app"}, {"reason", "not signed"}}},
        StopCase{"AnotherUsersVolume", [](LogEventsTest& t) { t.fake.volumes.otherUsers[t.dongle] = "bob"; },
                 LogEventKind::kOtherUsersVolume, "Volume of another user- volumeName: @, volumeURL: *, user: bob",
                 {{"user", "bob"}, {"bundleName", "Tavelo.app"}}},
        StopCase{"SessionInactive",
                 [](LogEventsTest& t) { t.fake.session.state = platform::SessionState::Inactive; },
                 LogEventKind::kSessionInactive,
                 "Session inactive- the application is started when this user's session is active again", {}},
        StopCase{"NoWifi", [](LogEventsTest& t) { t.fake.wifi.present = false; }, LogEventKind::kNoWifi,
                 "No WIFI interface", {}},
        StopCase{"AlreadyRunning",
                 [](LogEventsTest& t) {
                   t.fake.workspace.running = {{t.WorkspaceBundle() + "/Contents/MacOS/Tavelo", 42}};
                 },
                 LogEventKind::kAlreadyRunning, "Tavelo already running- path: #/Contents/MacOS/Tavelo, pid: 42",
                 {{"pid", "42"}, {"bundlePath", "#/Contents/MacOS/Tavelo"}}},
        StopCase{"CopyFailed", [](LogEventsTest& t) { t.fake.files.copyFailsAfterFiles = 1; },
                 LogEventKind::kCopyFailed, "Error copying files: Input/output error",
                 {{"bundlePath", "*/Tavelo.app"}, {"reason", "Input/output error"}}}),
    test_names::ByName());

}  // namespace
}  // namespace monitor_test
