// Start-up: the bundle name, the profile list from a real FeatureSet.dat, the observers and
// the configuration error.

#include <filesystem>
#include <functional>

#include "common/FeatureSetKey.h"
#include "common/FunConfigReader.h"
#include "common/FunConfigReaderArchive.h"
#include "common/FunConfigXMLParser.h"
#include "monitor/HexScan.h"
#include "tests/monitor/MonitorFixture.h"

namespace monitor_test {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

// The sections go directly below the root element, which is where the PairingWizard sections are
// looked up. The text is not validated here, so tests can also pass broken XML.
std::string Document(const std::string& sections) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QXFunConfig>\n" + sections +
         "</QXFunConfig>\n";
}

// Here the delegate gets its profiles from a file on disk instead of from SetProfiles. A test
// writes FeatureSet.dat first, then calls ReadFeatureSet for the list alone or
// applicationDidFinishLaunching for the whole start-up. The helpers are public because the case
// functions of BadFeatureSetTest call them from outside the class.
class StartupTest : public MonitorTest {
 public:
  StartupTest() {
    delegate.setDongleBundleName(std::nullopt);  // start-up reads it
    fake.mainBundle.infoDictionary["nDXBundleName"] = "Tavelo.app";
    // The fixture's own registration stands in for nothing here: start-up registers.
    fake.volumes.addObserver(nullptr, nullptr);
  }

  std::string FeatureSetPath() const {
    return fake.mainBundle.resourcesDirectory + "/UI/Default/FeatureSet.dat";
  }

  // The document passes through the program's own writer, so reading it back covers the packing
  // and the key as well as the XML. A test that wants a key mismatch passes its own key and leaves
  // Info.plist unchanged.
  void WriteFeatureSet(const std::string& document,
                       const FeatureSetKey& key = FeatureSetKey()) {
    FunConfigReader reader;
    reader.setXMLContent(document);
    fs::create_directories(fs::path(FeatureSetPath()).parent_path());
    std::string error;
    // The writer leaves the actual storing to this function. It reports success without filling
    // the error text, so a failed assertion below points at the packing.
    const FileReplacer write = [](const std::string& path, const std::string& bytes,
                                  std::string&) {
      platform::fake::WriteFile(path, bytes);
      return true;
    };
    // The assertion leaves this helper only, not the calling test, which then runs on without a
    // usable file.
    ASSERT_TRUE(WriteFeatureSetFile(FeatureSetPath(), reader, key, write, error)) << error;
  }

  std::vector<std::string> Labels() const {
    std::vector<std::string> labels;
    // A profile without a label shows as "-" instead of being dropped, so positions in the result
    // equal positions in the list.
    for (const auto& p : delegate.m_listAllProfiles()) labels.push_back(p->LabelName().value_or("-"));
    return labels;
  }

  bool LoggedStartingWith(const std::string& prefix) const {
    // Searching backwards from position 0 can match at the start of the line only. Prefixes are
    // used because several of the lines go on with a path or a reason.
    return std::any_of(fake.log.lines.begin(), fake.log.lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
};

TEST_F(StartupTest, ReadsProfilesInSectionOrderThenRegistersAndChecks) {
  // The attributes mix spellings on purpose: flags as "TRUE", "1" and "true", numbers with and
  // without 0x, in both cases, with a leading space, with no hex digit at all and with too many
  // digits.
  WriteFeatureSet(Document(
      "  <PairingWizard1 Enabled=\"true\" ScreenShareMode=\"Mirror\" ConfigPath=\"/cfg\"\n"
      "      CopyFile=\"TRUE\" CheckUsbLabel=\"1\" LabelName=\"DONGLE\" CheckUsbVidPid=\"true\"\n"
      "      UsbVid=\"0x1a\" UsbPid=\"0X1A2B\" CheckWifiVidPid=\"true\" WifiVid=\" 148f\"\n"
      "      WifiPid=\"7601\" HidVid=\"zz\" HidPid=\"123456789\" MAC=\"00:11:22:33:44:55\"\n"
      "      UpdateUrl=\"http://update.example/\"/>\n"
      "  <PairingWizard2 Enabled=\"true\" LabelName=\"SECOND\"/>\n"
      "  <PairingWizard3 Enabled=\"yes-not-a-number\" LabelName=\"OFF\"/>\n"));
  // Only the run 1, 2 counts: "yes-not-a-number" is not true.
  delegate.applicationDidFinishLaunching();

  // Section 3 is present, but its Enabled value does not read as true. It ends the list and its
  // label OFF never appears.
  ASSERT_THAT(Labels(), ElementsAre("DONGLE", "SECOND"));
  const ProfileData& p = *delegate.m_listAllProfiles()[0];
  EXPECT_EQ(p.Mode(), "Mirror");
  EXPECT_EQ(p.ConfigPath(), "/cfg");
  EXPECT_TRUE(p.CopyFile());
  EXPECT_TRUE(p.CheckUsbLabel());
  EXPECT_TRUE(p.CheckUsbVidPid());
  // Numbers are read as hexadecimal whether or not they carry a prefix, so "7601" below becomes
  // 0x7601 and not the decimal 7601.
  EXPECT_EQ(p.UsbVid(), 0x1Au);
  EXPECT_EQ(p.UsbPid(), 0x1A2Bu);
  EXPECT_TRUE(p.CheckWifiVidPid());
  EXPECT_EQ(p.WifiVid(), 0x148Fu);
  EXPECT_EQ(p.WifiPid(), 0x7601u);
  // "zz" holds no hex digit and gives 0 instead of an error. "123456789" on the next line has nine
  // hex digits, more than 32 bits can hold, and stops at the largest value instead of wrapping
  // round.
  EXPECT_EQ(p.HidVid(), 0u);
  EXPECT_EQ(p.HidPid(), 0xFFFFFFFFu);
  EXPECT_EQ(p.Mac(), "00:11:22:33:44:55");
  EXPECT_EQ(p.UpdateUrl(), "http://update.example/");

  // Absent attributes leave the fields empty.
  const ProfileData& q = *delegate.m_listAllProfiles()[1];
  // Each optional counts as true once it holds a value, even an empty string, so this asks for
  // attributes that are really absent.
  EXPECT_FALSE(q.Mode() || q.ConfigPath() || q.Mac() || q.UpdateUrl());
  EXPECT_FALSE(q.CopyFile() || q.CheckUsbLabel() || q.CheckUsbVidPid() || q.CheckWifiVidPid());
  // The bitwise OR is zero exactly when all six numbers are zero.
  EXPECT_EQ(q.UsbVid() | q.UsbPid() | q.WifiVid() | q.WifiPid() | q.HidVid() | q.HidPid(), 0u);

  EXPECT_EQ(delegate.DongleBundleName(), "Tavelo.app");
  // "path" once for the list, then once for each section read (3 ends the list).
  const std::string path = "path " + FeatureSetPath();
  // That makes 1 + 3 = 4 path lines. The one for section 3 has no label line after it because the
  // section is not enabled, and the Wi-Fi line comes last because the start-up check runs after
  // the list is complete.
  EXPECT_THAT(fake.log.lines,
              ElementsAre("m_DongleBundleName = Tavelo.app", path, path, "data.LabelName = DONGLE",
                          "data.CheckUsbLabel = 1", path, "data.LabelName = SECOND",
                          "data.CheckUsbLabel = 0", path, "Found WIFI interface"));
  // The constructor replaced the observers with null ones, so registered observers here must come
  // from start-up itself.
  EXPECT_TRUE(fake.volumes.HasObservers());
  // std::get throws when the value has another type, so this also fixes that the flag is stored as
  // a bool.
  EXPECT_EQ(std::get<bool>(fake.defaults.values.at("MonitorActivation")), true);
  EXPECT_TRUE(fake.ui.errors.empty());

  delegate.applicationWillTerminate();
}

struct ListCase {
  const char* name;
  std::string sections;
  std::vector<std::string> labels;
};

// GoogleTest calls this when it shows the parameter, so a failure names the case instead of
// printing the raw members.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ProfileListTest : public StartupTest, public ::testing::WithParamInterface<ListCase> {};

// Sections are read from number 1 upwards until one is missing or not enabled. In GapEndsTheList,
// 1 is enabled and 2 is not, so the list is A alone and section 3 is never reached.
TEST_P(ProfileListTest, ListIsTheUnbrokenRunOfEnabledSections) {
  WriteFeatureSet(Document(GetParam().sections));
  delegate.ReadFeatureSet();
  EXPECT_EQ(Labels(), GetParam().labels);
  // A short or empty list is a valid configuration and must not be presented as an error.
  EXPECT_TRUE(fake.ui.errors.empty());
}

// FirstAbsent and FirstDisabled show that numbering has to begin at an enabled section 1: an
// enabled section 2 does not rescue the list. "True" and "1" count as enabled just like "true".
INSTANTIATE_TEST_SUITE_P(
    Shapes, ProfileListTest,
    ::testing::Values(
        ListCase{"ThreeThenAbsent",
                 "<PairingWizard1 Enabled='true' LabelName='A'/><PairingWizard2 Enabled='1' LabelName='B'/>"
                 "<PairingWizard3 Enabled='True' LabelName='C'/>",
                 {"A", "B", "C"}},
        ListCase{"FirstAbsent", "<PairingWizard2 Enabled='true' LabelName='B'/>", {}},
        ListCase{"FirstDisabled",
                 "<PairingWizard1 Enabled='false' LabelName='A'/><PairingWizard2 Enabled='true' LabelName='B'/>",
                 {}},
        ListCase{"GapEndsTheList",
                 "<PairingWizard1 Enabled='true' LabelName='A'/><PairingWizard2 Enabled='false' LabelName='B'/>"
                 "<PairingWizard3 Enabled='true' LabelName='C'/>",
                 {"A"}},
        ListCase{"NoEnabledAttributeIsDisabled",
                 "<PairingWizard1 Enabled='true' LabelName='A'/><PairingWizard2 LabelName='B'/>", {"A"}},
        // Flags written as child elements read as false instead of failing.
        ListCase{"EnabledAsChildElement",
                 "<PairingWizard1 Enabled='true' LabelName='A'/><PairingWizard2 LabelName='B'><Enabled/></PairingWizard2>",
                 {"A"}},
        ListCase{"OtherSectionsIgnored",
                 "<General Enabled='true'/><PairingWizard1 Enabled='true' LabelName='A'/>", {"A"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only attributes count. CopyFile has the text "true" inside a child element and still reads
// false, while CheckUsbLabel, written as an attribute of the same section, reads true.
TEST_F(StartupTest, FlagWrittenAsChildElementReadsFalse) {
  WriteFeatureSet(Document(
      "<PairingWizard1 Enabled='true' LabelName='A' CheckUsbLabel='true'>"
      "<CopyFile>true</CopyFile><CheckWifiVidPid/><UsbVid/></PairingWizard1>"));
  delegate.ReadFeatureSet();
  ASSERT_EQ(delegate.m_listAllProfiles().size(), 1u);
  const ProfileData& p = *delegate.m_listAllProfiles()[0];
  EXPECT_FALSE(p.CopyFile());
  EXPECT_FALSE(p.CheckWifiVidPid());
  EXPECT_TRUE(p.CheckUsbLabel());
  EXPECT_EQ(p.UsbVid(), 0u);
}

// The scanner skips leading white space, accepts an optional 0x or 0X, and takes hex digits up to
// the first other character. "1aq" therefore gives 0x1a = 26, while "-1" and "x1" stop before any
// digit and give 0.
TEST(ScanHexIntTest, ReadsLikeTheScanner) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // The no-break space is a literal of its own because a hex escape takes in all hex digits that
  // follow, and "1a" would become part of it. "100000000" is one more than 32 bits hold and is
  // clamped, while "00000000001" gives 1: the size of the value counts, not the number of digits.
  const Case cases[] = {
      {"0x1a", 26},          {"0X1A", 26},           {"1a", 26},         {" 1a", 26},
      {"\n\t 0x1A", 26},     {"\xC2\xA0" "1a", 26},  {"1aq", 26},        {"zz", 0},
      {"", 0},               {"0x", 0},              {"0xg", 0},         {"-1", 0},
      {"FFFFFFFF", 0xFFFFFFFF}, {"100000000", 0xFFFFFFFF},
      {"0x123456789abcdef0123", 0xFFFFFFFF},         {"00000000001", 1}, {"x1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanHexInt(c.text), c.value) << '"' << c.text << '"';
}

TEST_F(StartupTest, DocumentThatDoesNotParseIsPresentedOnceAndStartupGoesOn) {
  // The writer packs this text without complaint, so the fault shows when start-up parses it.
  WriteFeatureSet(Document("<PairingWizard1 Enabled='true' LabelName='A'>"));  // unclosed
  fake.volumes.AddMounted({VolumePath("A"), "A", 1000, true});
  delegate.applicationDidFinishLaunching();

  // Start-up asks for the list and more than one part of it may need the document, but the user
  // sees the parse error once.
  ASSERT_EQ(fake.ui.errors.size(), 1u);
  EXPECT_EQ(fake.ui.errors[0].domain, "Open config");
  EXPECT_EQ(fake.ui.errors[0].code, 200);
  EXPECT_EQ(fake.ui.errors[0].description, "XML format error");
  EXPECT_TRUE(delegate.m_listAllProfiles().empty());
  EXPECT_TRUE(fake.volumes.HasObservers());
  EXPECT_TRUE(fake.defaults.values.count("MonitorActivation"));

  // Later questions are answered from the same reading: an empty profile, no second error.
  std::shared_ptr<ProfileData> profile = delegate.GetProfile(1);
  // After a failed reading GetProfile gives an empty object and not null. Null is the answer for a
  // section that a readable document does not have, as in the next test, so callers can tell the
  // two apart.
  ASSERT_NE(profile, nullptr);
  EXPECT_FALSE(profile->LabelName().has_value());
  EXPECT_EQ(fake.ui.errors.size(), 1u);
}

TEST_F(StartupTest, FeatureSetIsReadOnceForTheWholeStartup) {
  WriteFeatureSet(Document("<PairingWizard1 Enabled='true' LabelName='A'/>"));
  delegate.applicationDidFinishLaunching();
  // The file changing afterwards does not change the answers.
  platform::fake::WriteFile(FeatureSetPath(), "garbage");
  std::shared_ptr<ProfileData> first = delegate.GetProfile(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->LabelName(), "A");
  // The document was read without trouble and simply has no section 2, so the answer is null.
  EXPECT_EQ(delegate.GetProfile(2), nullptr);
  // Read once, but each profile read logs the path: start-up's list (1), its reads of
  // sections 1 and 2, and the two reads above.
  EXPECT_EQ(std::count_if(fake.log.lines.begin(), fake.log.lines.end(),
                          [](const std::string& l) { return l.rfind("path ", 0) == 0; }),
            5);
}

TEST_F(StartupTest, EachProfileReadLogsThePathBeforeItsOwnLines) {
  WriteFeatureSet(Document("<PairingWizard1 Enabled='true' LabelName='A' CheckUsbLabel='true'/>"
                           "<PairingWizard2 Enabled='true' LabelName='B'/>"
                           "<PairingWizard3 Enabled='true' LabelName='C'/>"
                           "<PairingWizard4 Enabled='false' LabelName='D'/>"));
  delegate.ReadFeatureSet();
  const std::string path = "path " + FeatureSetPath();
  // Five path lines are expected: one for the list and one for each of the four sections. Section
  // 4 is read to find that it is disabled, so its path line closes the log without a label.
  EXPECT_THAT(fake.log.lines,
              ElementsAre(path, path, "data.LabelName = A", "data.CheckUsbLabel = 1", path,
                          "data.LabelName = B", "data.CheckUsbLabel = 0", path,
                          "data.LabelName = C", "data.CheckUsbLabel = 0", path));
}

TEST_F(StartupTest, NestingAtTheLimitIsReadAndPastItGivesNoProfiles) {
  // Total depth counts the root and the section: kMaxDepth is read, one more is not.
  auto nested = [](std::size_t depth) {
    std::string inner;
    // The loop adds depth - 2 elements because the root and the section already make two levels. A
    // depth of 4, for example, gives two nested elements.
    for (std::size_t i = 2; i < depth; ++i) inner += "<a>";
    for (std::size_t i = 2; i < depth; ++i) inner += "</a>";
    return Document("<PairingWizard1 Enabled='true' LabelName='DEEP'>" + inner + "</PairingWizard1>");
  };
  WriteFeatureSet(nested(FunConfigXMLParser::kMaxDepth));
  delegate.ReadFeatureSet();
  EXPECT_THAT(Labels(), ElementsAre("DEEP"));
  EXPECT_TRUE(fake.ui.errors.empty());

  // The first depth is one past the limit. The second is far beyond it, where code that called
  // itself once per level could run out of stack, both in reading and in freeing the document.
  for (const std::size_t depth : {FunConfigXMLParser::kMaxDepth + 1, std::size_t{130000}}) {
    // Each depth gets a fresh platform, so the error count starts at zero and the file of the
    // previous round is not found.
    platform::fake::FakePlatform other;
    other.mainBundle.infoDictionary["nDXBundleName"] = "Tavelo.app";
    {
      // The monitor is built on the platform, so the inner block ends its life first. Its
      // destruction is part of the test.
      AppDelegate monitor(other.platform);
      const std::string path = other.mainBundle.resourcesDirectory + "/UI/Default/FeatureSet.dat";
      FunConfigReader reader;
      // The writer accepts a document the parser will reject, so the depth limit comes into play
      // at reading time.
      reader.setXMLContent(nested(depth));
      fs::create_directories(fs::path(path).parent_path());
      std::string error;
      ASSERT_TRUE(WriteFeatureSetFile(path, reader, FeatureSetKey(),
                                      [](const std::string& file, const std::string& bytes,
                                         std::string&) {
                                        platform::fake::WriteFile(file, bytes);
                                        return true;
                                      },
                                      error));
      monitor.applicationDidFinishLaunching();
      EXPECT_TRUE(monitor.m_listAllProfiles().empty()) << depth;
      ASSERT_EQ(other.ui.errors.size(), 1u) << depth;
      EXPECT_EQ(other.ui.errors[0].description, "XML format error");
    }  // the monitor and its reader go without trouble
  }
}

struct BadArchiveCase {
  const char* name;
  // This runs on the finished fixture, before start-up, and puts the file or the setting into the
  // bad state.
  std::function<void(StartupTest&)> arrange;
  // Just the start is compared, since some of these lines go on with text that varies, such as a
  // path.
  std::string logPrefix;
};

void PrintTo(const BadArchiveCase& c, std::ostream* os) { *os << c.name << ": logs \"" << c.logPrefix << "...\""; }

class BadFeatureSetTest : public StartupTest,
                          public ::testing::WithParamInterface<BadArchiveCase> {};

// All four cases must end alike: no profiles, one telling log line, and observers in place, so the
// monitor keeps running without a usable feature set.
TEST_P(BadFeatureSetTest, NoProfilesOneClearLineAndStartupGoesOn) {
  GetParam().arrange(*this);
  delegate.applicationDidFinishLaunching();
  EXPECT_TRUE(delegate.m_listAllProfiles().empty());
  EXPECT_TRUE(LoggedStartingWith(GetParam().logPrefix)) << ::testing::PrintToString(fake.log.lines);
  // Trouble with the archive or its key goes to the log alone. This differs from a document that
  // unpacks but does not parse, which is presented to the user.
  EXPECT_TRUE(fake.ui.errors.empty());
  EXPECT_TRUE(fake.volumes.HasObservers());
  // All lines are searched, not just the error line, because a key could also slip into a message
  // that quotes settings or file contents.
  for (const std::string& line : fake.log.lines) {
    EXPECT_EQ(line.find(FeatureSetKey::kDefaultKey), std::string::npos) << "the key is a secret";
  }
  // GetProfile then gives the empty profile, and the program keeps running.
  EXPECT_NE(delegate.GetProfile(1), nullptr);
}

const char kValidDocument[] = "<QXFunConfig><PairingWizard1 Enabled='true' LabelName='A'/></QXFunConfig>";

INSTANTIATE_TEST_SUITE_P(
    Archives, BadFeatureSetTest,
    ::testing::Values(
        BadArchiveCase{"Missing", [](StartupTest&) {}, "Error: the monitor's resources hold no UI/Default/FeatureSet.dat"},
        BadArchiveCase{"Corrupt",
                       [](StartupTest& t) { platform::fake::WriteFile(t.FeatureSetPath(), "not an archive"); },
                       "Error: cannot read the feature set "},
        BadArchiveCase{"WrongKey",
                       [](StartupTest& t) {
                         std::string error;
                         // The file is packed with this key while Info.plist names none, so
                         // start-up tries the default key and cannot open it.
                         t.WriteFeatureSet(kValidDocument, *FeatureSetKey::FromString("0123456789abcdef", error));
                       },
                       "Error: the feature set "},
        BadArchiveCase{"InvalidKeySetting",
                       [](StartupTest& t) {
                         // The file itself is good and packed with the default key. The refusal
                         // therefore comes from the setting alone: a key that cannot be used is
                         // reported and not quietly replaced by the default.
                         t.WriteFeatureSet(kValidDocument);
                         t.fake.mainBundle.infoDictionary["FeatureSetKey"] = "short";
                       },
                       "Error: the monitor's Info.plist key FeatureSetKey is not usable"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, KeyComesFromTheInfoPlistSetting) {
  std::string error;
  const auto key = FeatureSetKey::FromString("0123456789abcdef", error);
  // FromString gives no key for text it does not accept, so the result is tested before it is
  // dereferenced below.
  ASSERT_TRUE(key);
  WriteFeatureSet(kValidDocument, *key);
  // The setting holds the same text the file was packed with. Without it the default key would be
  // tried, as in the WrongKey case.
  fake.mainBundle.infoDictionary["FeatureSetKey"] = "0123456789abcdef";
  delegate.ReadFeatureSet();
  EXPECT_THAT(Labels(), ElementsAre("A"));
}

TEST_F(StartupTest, MissingBundleNameIsLoggedAndNothingIsEverCopiedOrLaunched) {
  // The fixture's constructor has already cleared the delegate's own copy of the name, so after
  // this there is no source left for it.
  fake.mainBundle.infoDictionary.erase("nDXBundleName");
  // The profile has no label test and would accept any volume, which leaves the missing name as
  // the thing that prevents copying.
  WriteFeatureSet(Document("<PairingWizard1 Enabled='true' CopyFile='true'/>"));
  MakeDongle("D");
  fake.volumes.AddMounted({VolumePath("D"), "D", 1000, true});
  delegate.applicationDidFinishLaunching();
  // D was there before start-up and E arrives after it, so both the start-up check and the mount
  // handler are covered.
  fake.volumes.Mount("E", MakeDongle("E"));

  EXPECT_TRUE(Logged("m_DongleBundleName = (null)"));
  EXPECT_TRUE(LoggedStartingWith("Error: the monitor's Info.plist has no nDXBundleName"));
  EXPECT_TRUE(fake.workspace.launches.empty());
  EXPECT_EQ(fake.files.copies, 0);
  EXPECT_FALSE(fs::exists(fake.paths.applicationSupport + "/Tavelo"));
}

TEST_F(StartupTest, PluggedDongleIsLaunchedAfterStartup) {
  WriteFeatureSet(Document("<PairingWizard1 Enabled='true' CheckUsbLabel='true' LabelName='DONGLE' CopyFile='true'/>"));
  // With the flag already set, the start-up check does not launch, so the single launch counted
  // below belongs to the mount.
  fake.defaults.values["MonitorActivation"] = true;
  delegate.applicationDidFinishLaunching();
  fake.volumes.Mount("dongle", MakeDongle("dongle", "1.2"));
  ASSERT_EQ(fake.workspace.launches.size(), 1u);
  EXPECT_EQ(fake.workspace.launches[0].bundlePath, WorkspaceBundle());
  // Version 1.2 is the dongle's, which shows that the workspace bundle was really copied from it.
  EXPECT_EQ(fake.bundles.bundleVersion(WorkspaceBundle()), "1.2");
}

TEST_F(StartupTest, ResourcePathsSplitIntoFolderNameAndType) {
  platform::fake::WriteFile(fake.mainBundle.resourcesDirectory + "/UI/Default/FeatureSet.dat", "x");
  platform::fake::WriteFile(fake.mainBundle.resourcesDirectory + "/Top.txt", "x");
  EXPECT_EQ(delegate.GetResourcesFilePath("UI/Default/FeatureSet.dat"), FeatureSetPath());
  EXPECT_EQ(delegate.GetResourcesFilePath("Top.txt"), fake.mainBundle.resourcesDirectory + "/Top.txt");
  EXPECT_EQ(delegate.GetResourcesFilePath("UI/Default/Missing.dat"), std::nullopt);
  // The file exists under UI/Default, but a lookup in UI does not search the folders below it. A
  // resource is found in exactly the folder named, and the result is nullopt otherwise.
  EXPECT_EQ(delegate.GetResourcesFilePath("UI/FeatureSet.dat"), std::nullopt);
}

}  // namespace
}  // namespace monitor_test
