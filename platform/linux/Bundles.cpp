#include "platform/linux/Bundles.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>

#include "platform/linux/PropertyLists.h"

namespace platform::linux_impl {

std::optional<std::string> bundleProgramPath(const std::string& bundlePath, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<std::string> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  struct stat st{};
  if (stat(bundlePath.c_str(), &st) != 0) return refuse(strerror(errno));
  auto exe = stringInDictionaryFile(bundlePath + "/Contents/Info.plist", "CFBundleExecutable");
  if (!exe || exe->empty() || *exe == "." || *exe == ".." || exe->find('/') != std::string::npos) {
    return refuse("no usable CFBundleExecutable in its Info.plist");
  }
  const std::string program = bundlePath + "/Contents/MacOS/" + *exe;
  // Symbolic links inside the bundle (it may come from a dongle) must not lead to a program
  // outside it; a path that cannot be resolved cannot be shown to stay inside.
  char bundleReal[PATH_MAX];
  char programReal[PATH_MAX];
  if (!realpath(bundlePath.c_str(), bundleReal)) return refuse(bundlePath + ": " + strerror(errno));
  if (!realpath(program.c_str(), programReal)) return refuse(program + ": " + strerror(errno));
  const std::string inside = std::string(bundleReal) + "/";
  if (std::string(programReal).compare(0, inside.size(), inside) != 0) {
    return refuse(program + " leads out of the bundle");
  }
  return program;
}

std::optional<std::string> LinuxBundles::bundleVersion(const std::string& path) {
  // Only a real folder is a bundle here: a workspace bundle that is a symbolic link (as an
  // older copy made of a linked bundle on a dongle) then has no version and is replaced by
  // the next copy, and a linked bundle on a dongle is never taken for an update.
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return stringInDictionaryFile(path + "/Contents/Info.plist", "CFBundleVersion");
}

LinuxMainBundle::LinuxMainBundle(std::string contentsDir) : m_contents(std::move(contentsDir)) {
  while (m_contents.size() > 1 && m_contents.back() == '/') m_contents.pop_back();
}

std::optional<std::string> LinuxMainBundle::objectForInfoDictionaryKey(const std::string& key) {
  if (!m_info) m_info = readDictionaryFile(m_contents + "/Info.plist");  // again if it failed
  if (!m_info) return std::nullopt;
  return stringInDictionary(m_info.get(), key);
}

std::optional<std::string> LinuxMainBundle::pathForResource(const std::string& name, const std::string& type,
                                                            const std::string& directory) {
  std::string relative = directory.empty() ? name : directory + "/" + name;
  if (!type.empty()) relative += "." + type;
  if (auto found = m_overrides.find(relative); found != m_overrides.end()) return found->second;
  const std::string path = m_contents + "/Resources/" + relative;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

void LinuxMainBundle::overrideResource(const std::string& relative, std::optional<std::string> path) {
  m_overrides[relative] = std::move(path);
}

}  // namespace platform::linux_impl
