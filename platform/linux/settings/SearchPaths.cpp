#include "platform/linux/settings/SearchPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace platform::linux_impl {
namespace {

std::string stripSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool isAbsolute(const char* path) { return path && path[0] == '/'; }

std::string noHomeMessage(const char* variable) {
  return std::string("no home folder for uid ") + std::to_string(getuid()) +
         ": HOME is unset (or not an absolute path) and the uid has no account entry with one; set HOME, or " +
         variable + " to an absolute path";
}

// An XDG variable counts only when it holds an absolute path.
std::string xdgFolder(const char* variable, const char* fallbackUnderHome) {
  const char* value = getenv(variable);
  if (isAbsolute(value)) return stripSlashes(value);
  std::optional<std::string> home = homeDirectory();
  if (!home) throw std::runtime_error(noHomeMessage(variable));
  std::string base = stripSlashes(*home);
  if (base == "/") base.clear();
  return base + "/" + fallbackUnderHome;
}

}  // namespace

std::optional<std::string> homeDirectory() {
  const char* home = getenv("HOME");
  if (isAbsolute(home)) return std::string(home);
  if (passwd* pw = getpwuid(getuid()); pw && isAbsolute(pw->pw_dir)) return std::string(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::string> userFoldersProblem() {
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    if (!isAbsolute(getenv(variable)) && !homeDirectory()) return noHomeMessage(variable);
  }
  return std::nullopt;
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
