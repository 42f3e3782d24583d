// dongle-monitor --check --json: one valid document for every case of the text report, with
// the verdict and its reasons as values; outside text never breaks it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "common/FeatureSetKey.h"
#include "common/FunConfigReader.h"
#include "common/FunConfigReaderArchive.h"
#include "monitor/MonitorCheck.h"
#include "monitor/MonitorCheckJson.h"
#include "platform/fake/FakePlatform.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::fake::FakeInstanceLock;
using platform::fake::FakePlatform;

// What each case changes from a platform on which a dongle would launch, and what the
// document then says: values at JSON pointers.
struct JsonCase {
  // Becomes the test's name suffix through the generator at the end of the instantiation, so it
  // has to be unique and made of letters, digits or underscores.
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture; whatever they need they reach
  // through the two arguments.
  void (*change)(FakePlatform& fake, FakeInstanceLock& lock);
  // The verdict expected from both the text and the JSON form. It also decides whether the
  // blockers list must be empty.
  bool wouldLaunch;
  // Each value is compared with the whole subtree at its pointer, so an object such as the one for
  // /volumes/1 must name every member the document has there. "@ROOT@" in a value stands for the
  // fake's root directory, which is known only at run time.
  std::vector<std::pair<std::string, json>> values;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

// Shared by the parameterized cases and by the plain TEST_F at the end; GetParam() may be called
// only in the former.
class CheckJsonTest : public testing::TestWithParam<JsonCase> {
 public:
  // Builds the platform on which a dongle would launch. Each case then changes it, so anything
  // altered here shifts the starting point of all of them.
  CheckJsonTest() {
    fake.mainBundle.infoDictionary["nDXBundleName"] = "Tavelo.app";
    const std::string path = fake.mainBundle.resourcesDirectory + "/UI/Default/FeatureSet.dat";
    FunConfigReader reader;
    // Two enabled profiles: the first copies the bundle from the volume, the second has no
    // CopyFile. TwoDongles depends on that difference.
    reader.setXMLContent(
        "<QXFunConfig><PairingWizard1 Enabled='true' CheckUsbLabel='1' LabelName='TAVELO' "
        "CopyFile='1'/><PairingWizard2 Enabled='true' CheckUsbLabel='1' LabelName='LITE'/></QXFunConfig>");
    fs::create_directories(fs::path(path).parent_path());
    std::string error;
    const FileReplacer write = [](const std::string& file, const std::string& bytes, std::string&) {
      platform::fake::WriteFile(file, bytes);
      return true;
    };
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor. After a failure here the test body still runs.
    EXPECT_TRUE(WriteFeatureSetFile(path, reader, FeatureSetKey(), write, error)) << error;
    // Mounted first, so the root volume is /volumes/0 and the dongle /volumes/1 in the expected
    // pointers.
    fake.volumes.AddMounted({"/", std::string("root"), 100, false});
    dongle = fake.root() + "/Volumes/TAVELO";
    platform::fake::WriteBundle(dongle + "/Tavelo.app", "1.0");
    // The label is lower case while the profile says TAVELO: the first case expects profile 1 all
    // the same, and the label reported as mounted.
    fake.volumes.AddMounted({dongle, std::string("tavelo"), 100, true});
    fake.volumes.labelSources[dongle] = "udev ID_FS_LABEL";
    lock.state.path = fake.root() + "/run/dongle-monitor.lock";
  }

  // Runs the JSON report and returns it parsed; the function's own verdict goes to `launches` if
  // the caller wants it.
  json Check(bool* launches = nullptr) {
    std::ostringstream out;
    const bool result = CheckMonitorJson(fake.platform, lock, "/b/Monitor.app/Contents", std::nullopt, out);
    if (launches) *launches = result;
    // Strict parsing: invalid UTF-8 or a raw control character would throw here.
    return json::parse(out.str());
  }

  FakePlatform fake;
  FakeInstanceLock lock;
  std::string dongle;
};

TEST_P(CheckJsonTest, IsOneDocumentWithTheVerdictAsValues) {
  const JsonCase& c = GetParam();
  // Has to come before both reports, since they are compared with each other and must see the same
  // state.
  c.change(fake, lock);
  std::ostringstream text;
  const bool textVerdict = CheckMonitor(fake.platform, lock, "/b/Monitor.app/Contents", text);
  bool launches = false;
  const json doc = Check(&launches);
  EXPECT_EQ(launches, c.wouldLaunch);
  EXPECT_EQ(textVerdict, c.wouldLaunch);  // the two forms agree
  EXPECT_EQ(doc.at("schema"), "dongle-monitor-check/1");
  EXPECT_EQ(doc.at("/result/launches"_json_pointer), c.wouldLaunch);
  // Holds in both directions: a launch has no blockers, and a refusal names at least one.
  EXPECT_EQ(doc.at("/result/blockers"_json_pointer).empty(), c.wouldLaunch);
  // Every blocker's reason is the text report's line.
  for (const json& blocker : doc.at("/result/blockers"_json_pointer)) {
    // The prefix and the newline make the reason match a complete list line, not just a part of
    // one.
    EXPECT_NE(text.str().find("  - " + blocker.at("reason").get<std::string>() + "\n"), std::string::npos)
        << blocker.dump();
  }
  for (const auto& [pointer, value] : c.values) {
    // Replacing in the dumped text reaches placeholders at any depth, as in the path inside
    // /volumes/1. The root goes in unescaped, so it must hold no quote or backslash, and it must
    // not contain the placeholder itself or the loop would not end.
    std::string expected = value.dump();
    for (size_t at; (at = expected.find("@ROOT@")) != std::string::npos;) expected.replace(at, 6, fake.root());
    EXPECT_EQ(doc.at(json::json_pointer(pointer)), json::parse(expected)) << pointer;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckJsonTest,
    testing::Values(
        JsonCase{"DongleWouldLaunch", [](FakePlatform&, FakeInstanceLock&) {}, true,
                 {{"/volumes/1", {{"path", "@ROOT@/Volumes/TAVELO"},
                                  {"label", "tavelo"},
                                  {"label_source", "udev ID_FS_LABEL"},
                                  {"removable", true},
                                  {"profile", 1},
                                  {"another_user", nullptr}}},
                  {"/result/volume", "@ROOT@/Volumes/TAVELO"},
                  {"/result/profile", 1},
                  {"/profiles/0/label", "TAVELO"},
                  {"/profiles/0/copy_file", true},
                  {"/profiles/1/section", "PairingWizard2"},
                  {"/feature_set/problem", "none"},
                  {"/wifi", true},
                  {"/signatures/required", false},
                  {"/lock/held", false}}},
        JsonCase{"NoWifi", [](FakePlatform& f, FakeInstanceLock&) { f.wifi.present = false; }, false,
                 {{"/wifi", false}, {"/result/blockers/0/blocker", "no-wifi"}}},
        JsonCase{"TwoDongles",
                 [](FakePlatform& f, FakeInstanceLock&) {
                   // The label LITE selects profile 2, and the volume is appended after the root
                   // and TAVELO, hence /volumes/2. The bundle on the stick does not help, as that
                   // profile does not copy.
                   platform::fake::WriteBundle(f.root() + "/Volumes/LITE/Tavelo.app", "1.0");
                   f.volumes.AddMounted({f.root() + "/Volumes/LITE", std::string("LITE"), 100, true});
                 },
                 false,  // the last one is taken: profile 2 starts the installed application, which is missing
                 {{"/volumes/2/profile", 2},
                  {"/result/volume", "@ROOT@/Volumes/LITE"},
                  {"/result/profile", 2},
                  {"/result/blockers/0/blocker", "no-installed-bundle"}}},
        JsonCase{"NotSigned", [](FakePlatform& f, FakeInstanceLock&) { f.trust.PinKey(); }, false,
                 {{"/signatures/required", true},
                  {"/signatures/pinned/0/key", "0807060504030201"},
                  {"/signatures/bundles/0/verdict", "refused"},
                  {"/signatures/bundles/0/reason", "not signed"},
                  {"/result/blockers/0/blocker", "not-approved"},
                  {"/result/blockers/0/reason", "not approved by the administrator: not signed"}}},
        JsonCase{"Signed",
                 [](FakePlatform& f, FakeInstanceLock&) {
                   // Pinning a key is what makes signatures required; NotSigned does only this and
                   // is refused. Accept then approves this one bundle path.
                   f.trust.PinKey();
                   f.trust.Accept(f.root() + "/Volumes/TAVELO/Tavelo.app", "list-1");
                 },
                 true,
                 {{"/signatures/bundles/0/verdict", "approved"},
                  {"/signatures/bundles/0/key", "0807060504030201"},
                  {"/signatures/bundles/0/signature_file", "Tavelo.app.manifest.sig"}}},
        JsonCase{"UnsafeSettings",
                 [](FakePlatform& f, FakeInstanceLock&) {
                   // No key is pinned here, yet signatures count as required: settings with this
                   // problem block the launch instead of switching the check off.
                   f.trust.settingsValue.unsafe = "/etc/dongle-monitor: owned by uid 1000, not root";
                 },
                 false,
                 {{"/signatures/unsafe", "/etc/dongle-monitor: owned by uid 1000, not root"},
                  {"/signatures/required", true}}},
        JsonCase{"AnotherMonitorRuns",
                 [](FakePlatform&, FakeInstanceLock& l) {
                   // A held lock is reported with its holder but is no blocker, so the verdict
                   // stays true.
                   l.state.held = true;
                   l.state.holderPid = 4242;
                 },
                 true, {{"/lock/held", true}, {"/lock/pid", 4242}}},
        JsonCase{"SessionInactive",
                 [](FakePlatform& f, FakeInstanceLock&) { f.session.state = platform::SessionState::Inactive; },
                 false,
                 // The fake's volumes are attached to no seat.
                 {{"/session/state", "inactive"}, {"/session/seat", nullptr}, {"/result/blockers/0/blocker", "session-inactive"}}},
        JsonCase{"AnotherUsersDongle",
                 [](FakePlatform& f, FakeInstanceLock&) { f.volumes.otherUsers[f.root() + "/Volumes/TAVELO"] = "bob"; },
                 false,
                 {{"/volumes/1/another_user", "bob"},
                  {"/result/volume", nullptr},
                  {"/result/blockers/0/blocker", "another-users-volume"}}},
        JsonCase{"AlreadyRunning",
                 [](FakePlatform& f, FakeInstanceLock&) {
                   f.workspace.running = {{f.root() + "/x/Tavelo.app/Contents/MacOS/Tavelo", 77}};
                 },
                 false, {{"/application/running", true}, {"/application/pid", 77}}},
        JsonCase{"NoFeatureSet",
                 [](FakePlatform& f, FakeInstanceLock&) { fs::remove_all(f.mainBundle.resourcesDirectory + "/UI"); },
                 false,
                 {{"/feature_set/problem", "missing"},
                  {"/profiles", json::array()},
                  {"/result/blockers/0/blocker", "no-profiles"}}}),
    [](const testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

// Labels and file names from a stick: whatever their bytes, the document parses, is ASCII,
// and gives each as the text report shows it.
TEST_F(CheckJsonTest, OutsideTextAlwaysGivesValidJson) {
  // `label` holds the raw bytes as mounted, `shown` the string expected after JSON parsing, so its
  // \x sequences are literal text.
  struct Case {
    const char* what;
    std::string label;
    std::string shown;
  };
  // Some literals are split because a hex escape takes all hex digits that follow: "\x9c" "BER" in
  // one piece would read on into B and E. In the invalid case 0xc3 needs a continuation byte but
  // "(" follows, so it is escaped like 0xff, while the valid pair 0xc3 0x9c is kept.
  const Case cases[] = {
      {"line feed", "A\nB", "A\\x0aB"},
      {"quote and backslash", "Q\"\\", "Q\"\\"},
      {"right-to-left override", "D\xe2\x80\xae" "OLEVAT", "D\\xe2\\x80\\xaeOLEVAT"},
      {"stray C1 byte", "C\x9b" "2J", "C\\x9b2J"},
      {"invalid UTF-8", "F\xff\xc3(", "F\\xff\\xc3("},
      {"accents", "\xc3\x9c" "BER", "\xc3\x9c" "BER"},
  };
  // The label is part of the path too, so the same bytes also reach the document as a path.
  for (const Case& c : cases) fake.volumes.AddMounted({"/media/" + c.label, c.label, 1, true});
  // The key must equal the mount path of the first case, byte for byte.
  fake.volumes.otherUsers["/media/A\nB"] = "m\xff\"";
  std::ostringstream out;
  CheckMonitorJson(fake.platform, lock, "/b\xff", std::string("note \"\x01"), out);
  const std::string text = out.str();
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass the
  // comparison.
  for (const char ch : text) EXPECT_TRUE(static_cast<unsigned char>(ch) < 0x80) << "not ASCII";
  const json doc = json::parse(text);
  const json& volumes = doc.at("volumes");
  // ASSERT, because the loop below indexes the array: root and TAVELO come first, then the six
  // cases, 8 in all.
  ASSERT_EQ(volumes.size(), 2u + std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(volumes[2 + i].at("label"), cases[i].shown) << cases[i].what;
  }
  EXPECT_EQ(volumes[2].at("another_user"), "m\\xff\"");
  EXPECT_EQ(doc.at("note"), "note \"\\x01");
}

}  // namespace
