// The records, the log-line formatter, the version comparison and the fake's name rule.

#include <gtest/gtest.h>

#include "monitor/AppDelegate.h"
#include "monitor/FileURL.h"
#include "monitor/LogFormat.h"
#include "monitor/VersionCompare.h"
#include "platform/fake/FakePlatform.h"

namespace {

TEST(ProfileDataTest, NewProfileIsEmpty) {
  ProfileData p;
  EXPECT_FALSE(p.CopyFile());
  EXPECT_FALSE(p.CheckUsbLabel());
  EXPECT_FALSE(p.CheckUsbVidPid());
  EXPECT_FALSE(p.CheckWifiVidPid());
  for (uint32_t id : {p.UsbVid(), p.UsbPid(), p.WifiVid(), p.WifiPid(), p.HidVid(), p.HidPid()}) {
    EXPECT_EQ(id, 0u);
  }
  // Taking addresses works because these getters return references. An unset text is nullopt,
  // which is not the same as an empty string.
  for (const auto* text : {&p.Mode(), &p.ConfigPath(), &p.LabelName(), &p.Mac(), &p.UpdateUrl()}) {
    EXPECT_FALSE(text->has_value());
  }
}

TEST(DriveInfoTest, NewRecordIsEmpty) {
  DriveInfo drive;
  EXPECT_EQ(drive.pdData, nullptr);
  EXPECT_EQ(drive.driveUrl.path(), "");
  EXPECT_FALSE(drive.activation);
}

// The drive record is owned by the delegate through a unique_ptr, while the profile is shared
// between the record and the list. Dropping the record must release its share only.
TEST(AppDelegateStateTest, ReplacingTheDriveRecordKeepsTheProfileInTheList) {
  platform::fake::FakePlatform fake;
  AppDelegate delegate(fake.platform);
  EXPECT_EQ(delegate.m_ActivateDrive(), nullptr);
  EXPECT_TRUE(delegate.m_listAllProfiles().empty());
  EXPECT_EQ(delegate.ProfileIdx(), 0);
  EXPECT_FALSE(delegate.DongleVolumeName().has_value());

  auto profile = std::make_shared<ProfileData>();
  profile->setLabelName(std::string("DONGLE"));
  delegate.setM_listAllProfiles({profile});
  auto drive = std::make_unique<DriveInfo>();
  drive->pdData = delegate.m_listAllProfiles()[0];
  delegate.setM_ActivateDrive(std::move(drive));
  // Goes through both ways of losing the record: replaced by an empty one, then by null.
  delegate.setM_ActivateDrive(std::make_unique<DriveInfo>());
  delegate.setM_ActivateDrive(nullptr);

  ASSERT_EQ(delegate.m_listAllProfiles().size(), 1u);
  // Compares pointers: the list must still hold the same object, not an equal copy.
  EXPECT_EQ(delegate.m_listAllProfiles()[0], profile);
  EXPECT_EQ(profile->LabelName(), "DONGLE");
}

TEST(FormatLogLineTest, SubstitutesLikeCocoa) {
  struct Case {
    std::string format;
    std::vector<LogArg> args;
    std::string expected;
  };
  // Covers the uneven cases too: an unset value prints "(null)", a placeholder without an argument
  // prints nothing, a surplus argument is dropped and a lone % at the end stays.
  const std::vector<Case> cases = {
      {"m_DongleBundleName = %@", {std::string("Tavelo.app")}, "m_DongleBundleName = Tavelo.app"},
      {"m_DongleBundleName = %@", {std::nullopt}, "m_DongleBundleName = (null)"},
      {"data.CheckUsbLabel = %d", {true}, "data.CheckUsbLabel = 1"},
      {"Check result- LabelPass: %d, VidPidPass: %d", {1, 1}, "Check result- LabelPass: 1, VidPidPass: 1"},
      {"a: %@, b: %@, c: %@", {"x", std::optional<std::string>(), "z"}, "a: x, b: (null), c: z"},
      {"100%% %@", {"sure"}, "100% sure"},
      {"Error: dest files: %@", {}, "Error: dest files: "},
      {"no placeholder", {"extra"}, "no placeholder"},
      {"trailing %", {}, "trailing %"},
  };
  for (const Case& c : cases) {
    std::string line;
    // A braced list has its length fixed in the source, so each count needs its own call. The
    // default branch passes three arguments; a case with four needs a new branch.
    switch (c.args.size()) {
      case 0: line = FormatLogLine(c.format); break;
      case 1: line = FormatLogLine(c.format, {c.args[0]}); break;
      case 2: line = FormatLogLine(c.format, {c.args[0], c.args[1]}); break;
      default: line = FormatLogLine(c.format, {c.args[0], c.args[1], c.args[2]}); break;
    }
    EXPECT_EQ(line, c.expected) << c.format;
  }
}

TEST(CompareVersionsTest, DigitRunsCompareByValueLettersWithCase) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // "1.10" beats "1.9" because 10 > 9 as numbers, and "1.010" equals "1.10" because leading zeros
  // add no value. "10" beats "9a" on the first run, before the letter counts. A version that is a
  // prefix of the other comes first, and "A" sorts before "a".
  const Case cases[] = {
      {"1.10", "1.9", 1},   {"1.9", "1.10", -1}, {"1.10", "1.10", 0}, {"2.0", "1.10", 1},
      {"1.010", "1.10", 0}, {"1.0", "1.0.1", -1}, {"1.0a", "1.0b", -1}, {"1.0A", "1.0a", -1},
      {"", "", 0},          {"", "1", -1},        {"10", "9a", 1},
  };
  for (const Case& c : cases) {
    const int order = CompareVersions(c.a, c.b);
    // Reduces the result to its sign, so CompareVersions may return any positive or negative
    // number: 5 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
  }
}

TEST(FileURLTest, RendersAsDirectoryURL) {
  EXPECT_EQ(FileURL("/Volumes/NAME").absoluteString(), "file:///Volumes/NAME/");
  EXPECT_EQ(FileURL("/Volumes/MY DISK").absoluteString(), "file:///Volumes/MY%20DISK/");
  // Non-ASCII text is escaped byte by byte from its UTF-8 form: Ü is C3 9C.
  EXPECT_EQ(FileURL("/Volumes/Über").absoluteString(), "file:///Volumes/%C3%9Cber/");
  // The trailing slash and the escapes belong to the rendered URL; path() gives back the text as
  // it was passed in.
  EXPECT_EQ(FileURL("/Volumes/NAME").path(), "/Volumes/NAME");
}

TEST(FakeTextCompareTest, IgnoresCaseBeyondAscii) {
  platform::fake::FakeTextCompare text;
  EXPECT_TRUE(text.caseInsensitiveEqual("DONGLE", "dongle"));
  EXPECT_TRUE(text.caseInsensitiveEqual("ÜBER", "über"));
  EXPECT_TRUE(text.caseInsensitiveEqual("ΣΤΙΚ", "στικ"));
  EXPECT_FALSE(text.caseInsensitiveEqual("DONGLE", "DONGLE2"));
  // Case is folded but accents are not: u and ü remain different letters.
  EXPECT_FALSE(text.caseInsensitiveEqual("uber", "über"));
}

}  // namespace
