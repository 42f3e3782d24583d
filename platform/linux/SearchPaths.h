#pragma once
// The macOS folders mapped onto the XDG base directories.

#include <string>

#include "platform/Platform.h"

namespace platform::linux_impl {

// $HOME, else the password database's home folder.
std::string homeDirectory();

class LinuxSearchPaths : public SearchPaths {
 public:
  // `mainBundle` may name another Applications folder with the Info.plist key
  // "ApplicationsDirectory".
  explicit LinuxSearchPaths(MainBundle& mainBundle);

  std::string userPreferencesDirectory() override;     // $XDG_CONFIG_HOME or ~/.config
  std::string applicationSupportDirectory() override;  // $XDG_DATA_HOME or ~/.local/share
  std::string applicationsDirectory() override;        // /opt unless the bundle says otherwise

 private:
  MainBundle& m_mainBundle;
};

}  // namespace platform::linux_impl
