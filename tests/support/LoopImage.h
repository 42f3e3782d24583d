#pragma once
// A small ext4 file system on a loop device, for tests that need real volumes (root only;
// mkfs.ext4 and losetup from the system). `device` is empty when it could not be made.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class LoopImage {
 public:
  // An image of `megabytes` MiB at `image` holding a file system of type `fstype` (ext4,
  // vfat, exfat, ntfs) labelled `label`, attached to a free loop device; `mkfsOptions` are
  // passed to the mkfs program as they are.
  LoopImage(const std::string& image, const std::string& label, int megabytes = 8,
            const std::string& mkfsOptions = "", const std::string& fstype = "ext4") {
    std::string mkfs = "mkfs.ext4 -q -F -L";
    if (fstype == "vfat") mkfs = "mkfs.vfat -n";
    if (fstype == "exfat") mkfs = "mkfs.exfat -L";
    if (fstype == "ntfs") mkfs = "mkfs.ntfs -q -F -L";
    const std::string make = "truncate -s " + std::to_string(megabytes) + "M '" + image + "' && " + mkfs + " '" +
                             label + "' " + mkfsOptions + " '" + image + "' >/dev/null 2>&1";
    if (geteuid() != 0 || std::system(make.c_str()) != 0) return;
    if (FILE* p = popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r")) {
      char line[256] = {};
      if (fgets(line, sizeof line, p)) m_device = line;
      pclose(p);
    }
    while (!m_device.empty() && (m_device.back() == '\n' || m_device.back() == ' ')) m_device.pop_back();
  }
  ~LoopImage() {
    if (!m_device.empty()) std::system(("losetup -d '" + m_device + "' 2>/dev/null").c_str());
  }
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;

  const std::string& device() const { return m_device; }

 private:
  std::string m_device;
};
