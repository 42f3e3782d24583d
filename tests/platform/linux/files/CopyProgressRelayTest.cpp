// Every bundle copy of the file manager reports its progress, from its start to its end,
// and the caller's own observer still sees and decides what it did before.

#include <gtest/gtest.h>

#include "tests/platform/linux/files/FakeCopyProgress.h"
#include "tests/support/TempDir.h"
#include "platform/linux/files/CopyProgressRelay.h"
#include "platform/linux/files/FileManager.h"

using namespace platform::linux_impl;
using platform::ApplicationNameOf;
using Event = FakeCopyProgress::Event;

namespace {

// The file sizes are part of the tests: 8 bytes of plist, 3 MiB and 5000 bytes make the 3,150,736
// that both copies expect as their total. Change them together.
std::string makeBundle(const TempDir& d) {
  const std::string bundle = d / "stick/Tavelo.app";
  writeText(bundle + "/Contents/Info.plist", "<plist/>");
  writeText(bundle + "/Contents/MacOS/Tavelo", std::string(3 << 20, 'x'));
  writeText(bundle + "/Contents/Resources/a", std::string(5000, 'y'));
  return bundle;
}

// Accepts every entry but one. Paths are relative to the bundle, and the refused entry is counted
// too, since the count goes up before the comparison.
struct Refusing : platform::CopyObserver {
  uint64_t total = 0;
  int entries = 0;
  void OnStart(uint64_t totalBytes) override { total = totalBytes; }
  bool OnEntry(const platform::CopiedEntry& entry, std::string& reason) override {
    ++entries;
    if (entry.path != "Contents/Resources/a") return true;
    reason = "not on the list";
    return false;
  }
};

}  // namespace

TEST(CopyProgressRelay, ACopyReportsItsStartEveryStepAndItsEnd) {
  TempDir d;
  // Declared before the file manager that is given its address, so it is destroyed after it.
  FakeCopyProgress progress;
  LinuxFileManager files;
  files.setCopyProgress(&progress);
  std::string error;
  ASSERT_TRUE(files.copyItemAtPath(makeBundle(d), d / "copy", error)) << error;

  // A start, at least one step and an end; the accesses below rely on it.
  ASSERT_GE(progress.events.size(), 3u);
  const Event& start = progress.events.front();
  EXPECT_EQ(start.kind, Event::Started);
  // Named after the source bundle, not the target, which is called "copy".
  EXPECT_EQ(start.text, "Tavelo");
  EXPECT_EQ(start.bytes, (3u << 20) + 5000 + 8);
  uint64_t last = 0;
  // Skips the first and last events: with three, only index 1 is checked. Equal byte counts in a
  // row are allowed, a step back is not.
  for (size_t i = 1; i + 1 < progress.events.size(); ++i) {
    ASSERT_EQ(progress.events[i].kind, Event::Advanced);
    EXPECT_GE(progress.events[i].bytes, last);
    last = progress.events[i].bytes;
  }
  EXPECT_EQ(last, start.bytes);
  EXPECT_EQ(progress.events.back().kind, Event::Finished);
  EXPECT_TRUE(progress.events.back().succeeded);
}

TEST(CopyProgressRelay, TheCallersObserverStillDecidesAndAFailedCopyEndsAsFailed) {
  TempDir d;
  FakeCopyProgress progress;
  LinuxFileManager files;
  files.setCopyProgress(&progress);
  Refusing check;
  std::string error;
  EXPECT_FALSE(files.copyItemAtPath(makeBundle(d), d / "copy", check, error));
  EXPECT_NE(error.find("not on the list"), std::string::npos) << error;
  EXPECT_EQ(check.total, (3u << 20) + 5000 + 8);
  // The refused file and its two parent folders make three, so a higher count means that entries
  // elsewhere were offered as well.
  EXPECT_GT(check.entries, 3);
  ASSERT_FALSE(progress.events.empty());
  EXPECT_EQ(progress.events.front().kind, Event::Started);
  EXPECT_EQ(progress.events.back().kind, Event::Finished);
  EXPECT_FALSE(progress.events.back().succeeded);
  // The progress display gets the same text as the caller.
  EXPECT_EQ(progress.events.back().text, error);
  // Nothing half-copied is left.
  EXPECT_FALSE(files.fileExistsAtPath(d / "copy"));
}

TEST(CopyProgressRelay, TheApplicationIsNamedAfterItsBundle) {
  EXPECT_EQ(ApplicationNameOf("/media/u/STICK/Tavelo.app"), "Tavelo");
  EXPECT_EQ(ApplicationNameOf("/media/u/STICK/Tavelo.app/"), "Tavelo");
  EXPECT_EQ(ApplicationNameOf("Other"), "Other");
  // Cutting the suffix here would leave an empty name, so it stays.
  EXPECT_EQ(ApplicationNameOf("/x/.app"), ".app");
}
