// Which programs are instances of a bundle: by the folder names of their paths alone.

#include <gtest/gtest.h>

#include "platform/RunningApplications.h"

TEST(RunningApplications, ExecutableInBundleByWholeFolderNames) {
  struct Case {
    const char* executable;
    const char* bundle;
    bool inside;
  };
  const Case cases[] = {
      {"/opt/Tavelo/Tavelo.app/Contents/MacOS/Tavelo", "Tavelo.app", true},
      {"/home/u/.local/share/Tavelo/Tavelo.app/Contents/MacOS/Tavelo", "Tavelo.app", true},
      {"/opt//Tavelo.app//Contents/MacOS/Tavelo", "Tavelo.app", true},
      {"Tavelo.app/Contents/MacOS/Tavelo", "Tavelo.app", true},
      {"Tavelo.app/Tavelo", "Tavelo.app", true},
      // the program's own name does not count
      {"/opt/bin/Tavelo.app", "Tavelo.app", false},
      {"/opt/Tavelo.app/", "Tavelo.app", false},
      {"Tavelo.app", "Tavelo.app", false},
      // whole names only, every byte
      {"/opt/MyTavelo.app/Contents/MacOS/Tavelo", "Tavelo.app", false},
      {"/opt/Tavelo.app.old/Contents/MacOS/Tavelo", "Tavelo.app", false},
      {"/opt/tavelo.app/Contents/MacOS/Tavelo", "Tavelo.app", false},
      {"/opt/Tavelo.app.app/Tavelo.app/x", "Tavelo.app", true},
      // names that are no folder of their own
      {"/opt/Tavelo.app/Contents/MacOS/Tavelo", "", false},
      {"/opt/Tavelo.app/Contents/MacOS/Tavelo", "Tavelo.app/Contents", false},
      {"/opt/./Tavelo", ".", false},
      {"Tavelo", ".", false},
      {"/opt/../Tavelo", "..", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ExecutableInBundle(c.executable, c.bundle), c.inside) << c.executable << " in " << c.bundle;
  }
}
