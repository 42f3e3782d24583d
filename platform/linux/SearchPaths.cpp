/*
 * Works out the preferences, data and applications folders from the environment, the password
 * database and the bundle's Info.plist. A variable or bundle value counts only when it starts with
 * a slash; otherwise the next source or a fixed default is used.
 */
#include "platform/linux/SearchPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::linux_impl {
namespace {

// The last character stays, so "/opt//" becomes "/opt" and "/" remains "/".
std::string stripSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An XDG variable counts only when it holds an absolute path.
std::string xdgFolder(const char* variable, const char* fallbackUnderHome) {
  const char* value = getenv(variable);
  if (value && value[0] == '/') return stripSlashes(value);
  std::string home = stripSlashes(homeDirectory());
  // A home of "/" is emptied so that the join gives "/.config", not "//.config".
  if (home == "/") home.clear();
  return home + "/" + fallbackUnderHome;
}

}  // namespace

std::string homeDirectory() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return home;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

LinuxSearchPaths::LinuxSearchPaths(MainBundle& mainBundle) : m_mainBundle(mainBundle) {}

std::string LinuxSearchPaths::userPreferencesDirectory() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string LinuxSearchPaths::applicationSupportDirectory() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string LinuxSearchPaths::applicationsDirectory() {
  auto configured = m_mainBundle.objectForInfoDictionaryKey("ApplicationsDirectory");
  if (configured && !configured->empty() && (*configured)[0] == '/') return stripSlashes(*configured);
  return "/opt";
}

}  // namespace platform::linux_impl
