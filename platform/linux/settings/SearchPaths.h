#pragma once
// The macOS folders mapped onto the XDG base directories.

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace platform::linux_impl {

// $HOME when it is an absolute path, else the password database's home folder; nothing when
// neither names one.
std::optional<std::string> homeDirectory();

// Why the user's Preferences or Application Support folder has no place (a folder whose XDG
// variable is unset needs a home folder), or nothing when both have one. The monitor does not
// start without them: falling back to "/" would put every such user's files, and the lock
// that keeps a second monitor out, where nobody can write.
std::optional<std::string> userFoldersProblem();

class LinuxSearchPaths : public SearchPaths {
 public:
  // `mainBundle` may name another Applications folder with the Info.plist key
  // "ApplicationsDirectory".
  explicit LinuxSearchPaths(MainBundle& mainBundle);

  // Both throw std::runtime_error when userFoldersProblem() has an answer.
  std::string userPreferencesDirectory() override;     // $XDG_CONFIG_HOME or ~/.config
  std::string applicationSupportDirectory() override;  // $XDG_DATA_HOME or ~/.local/share
  std::string applicationsDirectory() override;        // /opt unless the bundle says otherwise

 private:
  MainBundle& m_mainBundle;
};

}  // namespace platform::linux_impl
