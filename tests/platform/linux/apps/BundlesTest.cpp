/*
 * Checks how application bundles and folder settings are read, with each test building its own
 * small tree in a temporary directory. The bundle tests write an Info.plist, and where needed a
 * program or resources beside it, then ask for the program path, version, keys or files. The last
 * test combines a main bundle's Info.plist with HOME and the XDG variables, since both decide the
 * folders. Absent or unusable input is mostly expected to give an empty optional, or a default
 * where one exists.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tests/support/TempDir.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/apps/Bundles.h"
#include "platform/linux/settings/SearchPaths.h"

using namespace platform::linux_impl;

namespace {

// The entries go in unescaped, so a caller passes whole key and value elements; a case that needs
// a broken file writes its text directly.
std::string infoPlist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

TEST(Bundles, ProgramMustBeAPlainFileName) {
  // The name comes from the bundle's own plist and is joined to Contents/MacOS, so "../../bin/sh"
  // would resolve to T.app/bin/sh. A space is allowed.
  const std::pair<const char*, bool> cases[] = {
      {"Tavelo", true}, {"../../bin/sh", false}, {"/bin/sh", false}, {".", false},
      {"..", false},    {"", false},             {"a/b", false},    {"Tavelo Helper", true},
  };
  for (auto [exe, ok] : cases) {
    TempDir d;
    writeText(d / "T.app/Contents/Info.plist",
              infoPlist(std::string("<key>CFBundleExecutable</key><string>") + exe + "</string>"));
    // Only accepted names get a file: the others would name a folder or a place not directly
    // inside MacOS.
    if (ok) writeText(d / ("T.app/Contents/MacOS/" + std::string(exe)), "#!/bin/sh\n");
    auto program = bundleProgramPath(d / "T.app");
    EXPECT_EQ(program.has_value(), ok) << exe;
    if (ok) {
      EXPECT_EQ(*program, d / ("T.app/Contents/MacOS/" + std::string(exe)));
    }
  }
  TempDir d;
  EXPECT_FALSE(bundleProgramPath(d / "none.app"));
}

TEST(Bundles, VersionFromXmlOrMissing) {
  TempDir d;
  LinuxBundles bundles;
  writeText(d / "A.app/Contents/Info.plist", infoPlist("<key>CFBundleVersion</key><string>1.10</string>"));
  writeText(d / "B.app/Contents/Info.plist", infoPlist("<key>CFBundleIdentifier</key><string>x</string>"));
  writeText(d / "C.app/Contents/Info.plist", "garbage");
  // The key is present here, but its value is an integer element, and only a string counts as a
  // version.
  writeText(d / "D.app/Contents/Info.plist", infoPlist("<key>CFBundleVersion</key><integer>2</integer>"));
  EXPECT_EQ(bundles.bundleVersion(d / "A.app"), "1.10");
  EXPECT_EQ(bundles.bundleVersion(d / "B.app"), std::nullopt);
  EXPECT_EQ(bundles.bundleVersion(d / "C.app"), std::nullopt);
  EXPECT_EQ(bundles.bundleVersion(d / "D.app"), std::nullopt);
  EXPECT_EQ(bundles.bundleVersion(d / "missing.app"), std::nullopt);
  // A bundle that is itself a symbolic link is no bundle.
  ASSERT_EQ(symlink((d / "A.app").c_str(), (d / "Link.app").c_str()), 0);
  // The link's target has version 1.10, so an empty answer can only come from the link itself.
  EXPECT_EQ(bundles.bundleVersion(d / "Link.app"), std::nullopt);
}

TEST(MainBundle, InfoKeysAndResources) {
  TempDir d;
  writeText(d / "M.app/Contents/Info.plist",
            infoPlist("<key>nDXBundleName</key><string>Tavelo.app</string>"
                      "<key>CFBundleIdentifier</key><string>com.example.monitor</string>"));
  writeText(d / "M.app/Contents/Resources/UI/Default/FeatureSet.dat", "x");
  writeText(d / "M.app/Contents/Resources/README", "x");
  LinuxMainBundle bundle(d / "M.app/Contents/");
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("nDXBundleName"), "Tavelo.app");
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("Missing"), std::nullopt);
  EXPECT_EQ(bundle.pathForResource("FeatureSet", "dat", "UI/Default"), d / "M.app/Contents/Resources/UI/Default/FeatureSet.dat");
  // An empty extension adds no dot, and an empty subfolder means Resources itself.
  EXPECT_EQ(bundle.pathForResource("README", "", ""), d / "M.app/Contents/Resources/README");
  // The lookup does not descend: the file lies in UI/Default, not in UI.
  EXPECT_EQ(bundle.pathForResource("FeatureSet", "dat", "UI"), std::nullopt);
  EXPECT_EQ(bundle.pathForResource("Default", "", "UI"), std::nullopt);  // a folder is no resource
  EXPECT_EQ(defaultsDomain(bundle), "com.example.monitor");
  // With no Info.plist there is no identifier, so the domain falls back to a fixed name.
  LinuxMainBundle empty(d / "none");
  EXPECT_EQ(defaultsDomain(empty), "dongle-monitor");
}

TEST(SearchPaths, XdgMappingAndApplicationsFolder) {
  TempDir d;
  writeText(d / "B/Info.plist", infoPlist("<key>ApplicationsDirectory</key><string>/srv/apps/</string>"));
  LinuxMainBundle configured(d / "B");
  LinuxMainBundle plain(d / "none");
  {
    ScopedEnv home("HOME", "/home/u");
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    // A relative XDG value counts as unset, which leaves the default below HOME.
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    LinuxSearchPaths paths(plain);
    EXPECT_EQ(paths.userPreferencesDirectory(), "/home/u/.config");
    EXPECT_EQ(paths.applicationSupportDirectory(), "/home/u/.local/share");
    EXPECT_EQ(paths.applicationsDirectory(), "/opt");
  }
  {
    // A HOME that is no absolute path does not count: the account's home folder does.
    ScopedEnv home("HOME", "relative/home");
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(homeDirectory(), std::string(pw->pw_dir));
    EXPECT_EQ(userFoldersProblem(), std::nullopt);
  }
  // Absolute XDG values win over HOME, which is therefore not set here; the trailing slash is
  // dropped, as it is from the plist's "/srv/apps/".
  ScopedEnv config("XDG_CONFIG_HOME", "/x/conf/");
  ScopedEnv data("XDG_DATA_HOME", "/x/data");
  LinuxSearchPaths paths(configured);
  EXPECT_EQ(paths.userPreferencesDirectory(), "/x/conf");
  EXPECT_EQ(paths.applicationSupportDirectory(), "/x/data");
  EXPECT_EQ(paths.applicationsDirectory(), "/srv/apps");
}

}  // namespace
