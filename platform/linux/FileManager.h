#pragma once
// File operations on Linux.

#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace platform::linux_impl {

// Deepest folder level a copied bundle may have (its own folder is level 0). Real bundles
// stay below 20; the copy holds two descriptors per level, so this also bounds how many
// descriptors a copy can take.
inline constexpr int kDeepestBundleLevel = 128;

// Free space a copy must leave on the target's file system: 5% of the file system, but
// never more than 1 GiB (a big disk need not keep tens of gigabytes back).
uint64_t freeSpaceMargin(uint64_t fileSystemBytes);

class LinuxFileManager : public FileManager {
 public:
  bool fileExistsAtPath(const std::string& path) override;
  bool createDirectoryAtPath(const std::string& path, std::string& error) override;
  bool removeItemAtPath(const std::string& path, std::string& error) override;
  bool copyItemAtPath(const std::string& src, const std::string& dst, std::string& error) override;
  bool replaceItemAtPath(const std::string& dst, const std::string& src, std::string& error) override;
  std::string temporaryPathIn(const std::string& folder, const std::string& prefix) override;
  bool removeTemporaryItemsIn(const std::string& folder, const std::string& prefix,
                              std::string& error) override;
};

}  // namespace platform::linux_impl
