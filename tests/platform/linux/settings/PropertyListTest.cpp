/*
 * Exercises the property list writer and the user defaults store on real files in a temporary
 * folder. The store's tests mostly follow one path: set values on one object, call synchronize to
 * put them on disk, then open a fresh object on the same file and read them back. A recording log
 * passed to each store shows whether trouble was reported or the run stayed silent. Between those
 * steps the tests alter the file, its folder or its permissions directly, to check that data from
 * elsewhere survives.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"
#include "platform/linux/settings/PropertyLists.h"
#include "platform/linux/settings/UserDefaults.h"

using namespace platform;
using namespace platform::linux_impl;

namespace {

// Names starting with a dot are not counted, which also leaves out the "." and ".." entries.
int filesIn(const std::string& folder) {
  int n = 0;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

TEST(PropertyListWriter, WritesXmlDictionaryAtomically) {
  TempDir dir;
  LinuxPropertyListWriter writer;
  writeText(dir / "com.Morvik.ActivateData.plist", "old contents");
  // The target already holds text that is no property list, so success here means replacing a
  // file, not just creating one.
  ASSERT_TRUE(writer.writeToFile({{"ActivationDrive", std::string("/media/u/S")}, {"ActivationProfileNo", std::string("1")}},
                                 dir / "com.Morvik.ActivateData.plist"));
  const std::string xml = readText(dir / "com.Morvik.ActivateData.plist");
  EXPECT_NE(xml.find("<key>ActivationDrive</key>"), std::string::npos);
  EXPECT_NE(xml.find("<string>/media/u/S</string>"), std::string::npos);
  EXPECT_EQ(filesIn(dir.path()), 1);  // no temporary file left behind
  EXPECT_EQ(stringInDictionaryFile(dir / "com.Morvik.ActivateData.plist", "ActivationProfileNo"), "1");
  // Unlike synchronize in the next test, the writer does not create missing parent folders; it
  // returns false.
  EXPECT_FALSE(writer.writeToFile({}, dir / "no/such/folder/x.plist"));
}

TEST(UserDefaults, RoundTripsValuesAndKeepsOtherKeys) {
  TempDir dir;
  RecordingLog log;
  const std::string file = dir / "prefs/com.example.monitor.plist";
  {
    // The inner scope ends this object before the file is edited, so the later one can know the
    // values only from disk.
    LinuxUserDefaults d(file, log);
    EXPECT_FALSE(d.objectForKey("MonitorActivation"));
    d.setBool(true, "MonitorActivation");
    d.setValue("/media/u/DONGLE", "ActivationDrive");
    d.setInteger(3, "ActivationProfileNo");
    ASSERT_TRUE(d.synchronize());  // creates the missing folder
  }
  // Another program adds a key of its own meanwhile.
  auto root = readDictionaryFile(file);
  ASSERT_TRUE(root);
  // The dictionary takes ownership of the new node, so only the root needs freeing.
  plist_dict_set_item(root.get(), "logToStdErr", plist_new_bool(1));
  plist_dict_set_item(root.get(), "Other", plist_new_array());
  writeText(file, toXml(root.get()));

  LinuxUserDefaults d(file, log);
  EXPECT_TRUE(d.boolForKey("MonitorActivation"));
  EXPECT_EQ(d.objectForKey("ActivationDrive"), PropertyValue(std::string("/media/u/DONGLE")));
  EXPECT_EQ(d.objectForKey("ActivationProfileNo"), PropertyValue(int64_t{3}));
  // Changes a key that the file still holds as 3. After synchronize the file must hold -2 and also
  // "Later", so saving has to merge changed keys into the current file instead of writing back
  // what was read earlier.
  d.setInteger(-2, "ActivationProfileNo");
  writeText(file + ".tmp-other", "");  // unrelated file in the folder
  // Written behind our back after we read: must survive our synchronize.
  root = readDictionaryFile(file);
  plist_dict_set_item(root.get(), "Later", plist_new_string("yes"));
  writeText(file, toXml(root.get()));
  ASSERT_TRUE(d.synchronize());

  LinuxUserDefaults again(file, log);
  EXPECT_EQ(again.objectForKey("ActivationProfileNo"), PropertyValue(int64_t{-2}));
  EXPECT_TRUE(again.boolForKey("logToStdErr"));
  EXPECT_EQ(again.objectForKey("Later"), PropertyValue(std::string("yes")));
  // The array is looked for in the raw text, which shows that a value of a type not set through
  // the store is kept as well.
  EXPECT_NE(readText(file).find("<key>Other</key>"), std::string::npos);
  // Covers the first open too: a file that does not exist yet is no reason for a message.
  EXPECT_TRUE(log.lines.empty());
}

TEST(UserDefaults, UnchangedValuesAreNotWrittenAgain) {
  TempDir dir;
  RecordingLog log;
  const std::string file = dir / "com.example.monitor.plist";
  {
    LinuxUserDefaults d(file, log);
    d.setValue("/media/u/S", "ActivationDrive");
    d.setInteger(1, "ActivationProfileNo");
    ASSERT_TRUE(d.synchronize());
  }
  // The inode number tells a replaced file from an untouched one, even when the contents are
  // equal.
  struct stat before{};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  LinuxUserDefaults d(file, log);
  d.setValue("/media/u/S", "ActivationDrive");  // the same record again
  d.setInteger(1, "ActivationProfileNo");
  ASSERT_TRUE(d.synchronize());
  struct stat same{};
  ASSERT_EQ(stat(file.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);  // not replaced
  d.setInteger(2, "ActivationProfileNo");  // a real change is written
  ASSERT_TRUE(d.synchronize());
  struct stat after{};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(LinuxUserDefaults(file, log).objectForKey("ActivationProfileNo"), PropertyValue(int64_t{2}));
}

TEST(UserDefaults, CorruptFileIsMovedAsideNotOverwritten) {
  TempDir dir;
  RecordingLog log;
  const std::string file = dir / "d.plist";
  // Three ways to be unusable: XML cut off midway, plain text, and a well-formed list whose root
  // is an array instead of a dictionary.
  const std::string garbage[] = {"<?xml version=\"1.0\"?><plist><dict><key>a</key>", "not a plist at all",
                                 "<plist version=\"1.0\"><array/></plist>"};
  for (const auto& g : garbage) {
    writeText(file, g);
    // The log outlives each round, so it is emptied for the count below to cover this round's
    // message alone.
    log.lines.clear();
    LinuxUserDefaults d(file, log);
    EXPECT_FALSE(d.boolForKey("MonitorActivation")) << g;
    ASSERT_EQ(log.lines.size(), 1u) << g;
    EXPECT_EQ(log.severities[0], platform::LogSeverity::kWarning);
    // Matches just the start of the new name, because later rounds find ".corrupt" taken and get a
    // longer one.
    EXPECT_NE(log.lines[0].find("moved aside to " + file + ".corrupt"), std::string::npos) << log.lines[0];
    // Earlier corrupt files stay aside too: each goes to the next free name.
    const std::string aside = log.lines[0].substr(log.lines[0].find("moved aside to ") + 15);
    EXPECT_EQ(readText(aside), g);
    d.setBool(true, "MonitorActivation");
    ASSERT_TRUE(d.synchronize());
    EXPECT_TRUE(LinuxUserDefaults(file, log).boolForKey("MonitorActivation"));
  }
}

TEST(UserDefaults, FailedWriteIsReportedAndKeepsFile) {
  // Root ignores the folder's permission bits, so the write would succeed and the test would prove
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  RecordingLog log;
  const std::string file = dir / "ro/d.plist";
  LinuxUserDefaults first(file, log);
  first.setBool(true, "A");
  ASSERT_TRUE(first.synchronize());
  // Mode 0500 still lets the file be found and read, but no entry can be created or renamed in the
  // folder.
  chmod((dir / "ro").c_str(), 0500);
  LinuxUserDefaults d(file, log);
  d.setBool(false, "A");
  EXPECT_FALSE(d.synchronize());
  EXPECT_FALSE(log.lines.empty());
  EXPECT_TRUE(LinuxUserDefaults(file, log).boolForKey("A"));
}

TEST(UserDefaults, BoolReading) {
  // Numbers are true unless zero. Text counts as true for yes or true in the cases shown, or when
  // it starts with a nonzero number after optional spaces: "12abc" and " 2" are true, "abc1" is
  // false.
  const std::pair<PropertyValue, bool> cases[] = {
      {true, true},          {false, false},        {int64_t{0}, false},   {int64_t{-1}, true},
      {0.0, false},          {0.5, true},           {std::string("YES"), true}, {std::string("yes"), true},
      {std::string("TRUE"), true}, {std::string("no"), false}, {std::string("1"), true},
      {std::string("12abc"), true}, {std::string("0"), false}, {std::string(""), false},
      {std::string("abc1"), false}, {std::string(" 2"), true},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(propertyAsBool(value), expected) << value.index();
}

}  // namespace
