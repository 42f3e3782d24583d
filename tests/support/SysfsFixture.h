#pragma once
// A sysfs tree in a temporary folder, shaped like the real one: device directories under
// devices/, USB devices with their attribute files, block devices below them, and the
// dev/block/MAJOR:MINOR links into the tree.

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "platform/UsbDevices.h"

class SysfsFixture {
 public:
  SysfsFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sysfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    std::filesystem::create_directories(m_root / "devices");
    std::filesystem::create_directories(m_root / "dev" / "block");
  }
  SysfsFixture(const SysfsFixture&) = delete;
  SysfsFixture& operator=(const SysfsFixture&) = delete;
  ~SysfsFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  std::string root() const { return m_root.string(); }

  // A USB device at `path` (below devices/) with its attributes; no product string when
  // `product` is none.
  void AddUsbDevice(const std::string& path, const std::string& busnum, const std::string& devpath,
                    const std::string& vendor, const std::string& product,
                    std::optional<std::string> productName) {
    const auto dir = m_root / "devices" / path;
    std::filesystem::create_directories(dir);
    Write(dir / "busnum", busnum + "\n");
    Write(dir / "devpath", devpath + "\n");
    Write(dir / "idVendor", vendor + "\n");
    Write(dir / "idProduct", product + "\n");
    if (productName) Write(dir / "product", *productName + "\n");
  }

  // A plain directory below devices/ (interfaces, SCSI hosts, PCI functions).
  void AddDirectory(const std::string& path) {
    std::filesystem::create_directories(m_root / "devices" / path);
  }

  // A block device at `path` (below devices/, ending in block/NAME or block/DISK/PART)
  // with number major:minor.
  void AddBlock(const std::string& path, unsigned major, unsigned minor) {
    const auto dir = m_root / "devices" / path;
    std::filesystem::create_directories(dir);
    Write(dir / "dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
    std::filesystem::create_directory_symlink(
        std::filesystem::path("../..") / "devices" / path,
        m_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
  }

  // Replaces an attribute file by a directory, so that reading it fails even for root.
  void MakeUnreadable(const std::string& path, const std::string& attribute) {
    const auto file = m_root / "devices" / path / attribute;
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
  }

  std::string DevicePath(const std::string& path) const {
    return (std::filesystem::canonical(m_root) / "devices" / path).string();
  }

 private:
  static void Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text;
  }

  std::filesystem::path m_root;
};

// The stat step of the tests: mount paths and the device numbers of their file systems.
struct FakeMounts {
  std::map<std::string, std::pair<int, platform::DeviceNumber>> paths;

  int operator()(const std::string& path, platform::DeviceNumber& number) const {
    const auto found = paths.find(path);
    if (found == paths.end()) return ENOENT;
    if (found->second.first != 0) return found->second.first;
    number = found->second.second;
    return 0;
  }
};
