#include "platform/linux/apps/Bundles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>

#include "platform/linux/base/OpenBeneath.h"
#include "platform/linux/base/UniqueFd.h"
#include "platform/linux/base/WholeFile.h"
#include "platform/linux/settings/PropertyLists.h"

namespace platform::linux_impl {
namespace {

// The bundle folder; a symbolic link at the bundle itself is followed only when asked.
UniqueFd openBundle(const std::string& bundlePath, bool followLink) {
  return UniqueFd(open(bundlePath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
}

// A string of the bundle's Info.plist, read beneath the bundle folder.
std::optional<std::string> infoString(int bundleFd, const std::string& bundlePath, const std::string& key) {
  UniqueFd info = openBeneath(bundleFd, "Contents/Info.plist", O_RDONLY | O_NONBLOCK);
  if (!info) return std::nullopt;
  std::string error;
  const auto bytes = readWholeFile(info.get(), bundlePath + "/Contents/Info.plist", error);
  if (!bytes) return std::nullopt;
  PlistPtr root = parsePropertyList(*bytes);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  return stringInDictionary(root.get(), key);
}

}  // namespace

std::optional<std::string> bundleProgramPath(const std::string& bundlePath, std::string* why) {
  auto refuse = [&](std::string reason) -> std::optional<std::string> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  // The launched bundle is the workspace copy or one installed in the Applications folder,
  // which may be reached through a link of its own.
  UniqueFd bundle = openBundle(bundlePath, true);
  if (!bundle) return refuse(strerror(errno));
  auto exe = infoString(bundle.get(), bundlePath, "CFBundleExecutable");
  if (!exe || exe->empty() || *exe == "." || *exe == ".." || exe->find('/') != std::string::npos) {
    return refuse("no usable CFBundleExecutable in its Info.plist");
  }
  const std::string program = bundlePath + "/Contents/MacOS/" + *exe;
  // Symbolic links inside the bundle (it may come from a dongle) must not lead to a program
  // outside it; the kernel resolves them beneath the bundle or refuses.
  if (!openBeneath(bundle.get(), "Contents/MacOS/" + *exe, O_PATH)) {
    if (errno == EXDEV) return refuse(program + " leads out of the bundle");
    return refuse(program + ": " + strerror(errno));
  }
  return program;
}

std::optional<std::string> bundleInfoString(const std::string& bundlePath, const std::string& key) {
  UniqueFd bundle = openBundle(bundlePath, true);
  if (!bundle) return std::nullopt;
  return infoString(bundle.get(), bundlePath, key);
}

std::optional<std::string> LinuxBundles::bundleVersion(const std::string& path) {
  // Only a real folder is a bundle here: a workspace bundle that is a symbolic link (as an
  // older copy made of a linked bundle on a dongle) then has no version and is replaced by
  // the next copy, and a linked bundle on a dongle is never taken for an update.
  UniqueFd bundle = openBundle(path, false);
  if (!bundle) return std::nullopt;
  return infoString(bundle.get(), path, "CFBundleVersion");
}

std::optional<std::string> LinuxBundles::bundleVersionOnVolume(const std::string& volume, const std::string& path) {
  // As above, with the folders between the mount point and the bundle looked up on the
  // dongle alone.
  UniqueFd bundle = openOnVolume(volume, path, O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (!bundle) return std::nullopt;
  return infoString(bundle.get(), path, "CFBundleVersion");
}

std::optional<std::string> LinuxBundles::bundleIdentifier(const std::string& path) {
  // As the launch opens the bundle (an installed one may be reached through a link).
  return bundleInfoString(path, "CFBundleIdentifier");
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
