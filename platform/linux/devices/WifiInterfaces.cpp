#include "platform/linux/devices/WifiInterfaces.h"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>

#include "platform/linux/base/WholeFile.h"

namespace platform::linux_impl {
namespace {

bool exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

bool hasLine(const std::string& path, std::string_view wanted) {
  std::string error;
  auto text = readWholeFile(path, error);
  if (!text) return false;
  for (size_t pos = 0; pos < text->size();) {
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    if (std::string_view(*text).substr(pos, end - pos) == wanted) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

bool hasWifiInterface(const std::string& root) {
  const std::string net = root + "/class/net";
  DIR* dir = opendir(net.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string iface = net + "/" + e->d_name;
    if (exists(iface + "/phy80211") || exists(iface + "/wireless") || hasLine(iface + "/uevent", "DEVTYPE=wlan")) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace platform::linux_impl
