#pragma once
// Bundles in the macOS layout: X.app/Contents/Info.plist and X.app/Contents/MacOS/<program>,
// so one dongle serves both systems.

#include <map>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/settings/PropertyLists.h"

namespace platform::linux_impl {

// The program of the bundle at `bundlePath`, or none when the Info.plist has no usable
// CFBundleExecutable (it must be a plain file name: no "/", not "." or "..") or when the
// program, its symbolic links followed, lies outside the bundle or cannot be resolved.
// `why`, when given, receives the reason for none.
std::optional<std::string> bundleProgramPath(const std::string& bundlePath, std::string* why = nullptr);

// A string of the Info.plist of the bundle at `bundlePath` (which may be reached through a
// link of its own), read beneath the bundle folder only; none when it is missing, not a
// string, or the file lies outside the bundle.
std::optional<std::string> bundleInfoString(const std::string& bundlePath, const std::string& key);

class LinuxBundles : public Bundles {
 public:
  std::optional<std::string> bundleVersion(const std::string& path) override;
  std::optional<std::string> bundleVersionOnVolume(const std::string& volume, const std::string& path) override;
  std::optional<std::string> bundleIdentifier(const std::string& path) override;
};

// The monitor's own bundle. `contentsDir` holds Info.plist and Resources/: either
// X.app/Contents or an installed <prefix>/share/dongle-monitor.
class LinuxMainBundle : public MainBundle {
 public:
  explicit LinuxMainBundle(std::string contentsDir);

  std::optional<std::string> objectForInfoDictionaryKey(const std::string& key) override;
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                             const std::string& directory) override;

  const std::string& contentsDirectory() const { return m_contents; }

  // Serves `path` for the resource `relative` ("UI/Default/FeatureSet.dat") in place of the
  // bundle's own file, or nothing at all when `path` is none (the administrator's file that
  // takes precedence is there but may not be trusted).
  void overrideResource(const std::string& relative, std::optional<std::string> path);

 private:
  std::string m_contents;
  std::map<std::string, std::optional<std::string>> m_overrides;
  // The information dictionary, read once (as a running program's own bundle does): the
  // monitor asks it for settings on every plug-in.
  PlistPtr m_info;
};

}  // namespace platform::linux_impl
