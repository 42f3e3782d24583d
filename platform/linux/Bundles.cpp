#include "platform/linux/Bundles.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "platform/linux/PropertyLists.h"

namespace platform::linux_impl {

std::optional<std::string> bundleProgramPath(const std::string& bundlePath) {
  auto exe = stringInDictionaryFile(bundlePath + "/Contents/Info.plist", "CFBundleExecutable");
  if (!exe || exe->empty() || *exe == "." || *exe == ".." || exe->find('/') != std::string::npos) {
    return std::nullopt;
  }
  const std::string program = bundlePath + "/Contents/MacOS/" + *exe;
  // Symbolic links inside the bundle (it may come from a dongle) must not lead to a program
  // outside it.
  char bundleReal[PATH_MAX];
  char programReal[PATH_MAX];
  if (realpath(bundlePath.c_str(), bundleReal) && realpath(program.c_str(), programReal)) {
    const std::string inside = std::string(bundleReal) + "/";
    if (std::string(programReal).compare(0, inside.size(), inside) != 0) return std::nullopt;
  }
  return program;
}

std::optional<std::string> LinuxBundles::bundleVersion(const std::string& path) {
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
  std::string path = m_contents + "/Resources";
  if (!directory.empty()) path += "/" + directory;
  path += "/" + name;
  if (!type.empty()) path += "." + type;
  struct stat st{};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

}  // namespace platform::linux_impl
