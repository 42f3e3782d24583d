#include "platform/linux/devices/Sysfs.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/PathNames.h"
#include "platform/linux/base/WholeFile.h"

namespace platform::linux_impl {
namespace {

bool exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

std::string firstLine(const std::string& path) {
  std::string error;
  auto text = readWholeFile(path, error);
  if (!text) return {};
  return text->substr(0, text->find('\n'));
}

std::string linkName(const std::string& link) {
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string target(buf, static_cast<size_t>(n));
  return lastName(target);
}

}  // namespace

std::string sysfsRoot() {
  const char* root = getenv("DONGLE_MONITOR_SYSFS_ROOT");
  if (root && root[0] == '/') return root;
  return "/sys";
}

std::optional<bool> isRemovableBlockDevice(const std::string& root, dev_t dev) {
  auto node = canonical(root + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
  if (!node) return std::nullopt;
  const auto rootPath = canonical(root);
  if (!rootPath) return std::nullopt;
  std::string disk = *node;
  if (exists(disk + "/partition")) disk = parentFolder(disk);
  if (firstLine(disk + "/removable") == "1") return true;
  // Walk up the device tree: a USB or FireWire ancestor makes the disk removable.
  for (std::string dir = disk; dir.size() > rootPath->size(); dir = parentFolder(dir)) {
    const std::string bus = linkName(dir + "/subsystem");
    if (bus == "usb" || bus == "firewire") return true;
  }
  return false;
}

}  // namespace platform::linux_impl
