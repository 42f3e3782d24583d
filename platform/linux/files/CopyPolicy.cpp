/*
 * Reads the umask from the Umask line of /proc/self/status, parsed as octal, or else by setting a
 * mask and putting the old one back.
 */
#include "platform/linux/files/CopyPolicy.h"

#include <sys/stat.h>

#include <fstream>

namespace platform::linux_impl {

mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
  }
  const mode_t mask = umask(022);  // kernels before 4.7 do not show it
  umask(mask);
  return mask;
}

}  // namespace platform::linux_impl
