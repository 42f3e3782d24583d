#pragma once
// File operations on Linux: the file manager the monitor is given, over the parts that do
// the work (BundleCopy, RemoveTree, TemporaryNames, Leftovers).

#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/files/CopyProgress.h"

namespace platform::linux_impl {

class LinuxFileManager : public FileManager {
 public:
  // Every bundle copy from now on reports its progress there (null: to nobody).
  void setCopyProgress(CopyProgress* progress) { m_progress = progress; }

  bool fileExistsAtPath(const std::string& path) override;
  bool createDirectoryAtPath(const std::string& path, std::string& error) override;
  bool removeItemAtPath(const std::string& path, std::string& error) override;
  bool copyItemAtPath(const std::string& src, const std::string& dst, std::string& error) override;
  bool copyItemAtPath(const std::string& src, const std::string& dst, CopyObserver& observer,
                      std::string& error) override;
  bool fileExistsOnVolume(const std::string& volume, const std::string& path) override;
  bool copyItemFromVolume(const std::string& volume, const std::string& src, const std::string& dst,
                          CopyObserver* observer, std::string& error) override;
  bool replaceItemAtPath(const std::string& dst, const std::string& src, std::string& error) override;
  std::string temporaryPathIn(const std::string& folder, const std::string& prefix) override;
  bool removeTemporaryItemsIn(const std::string& folder, const std::string& prefix,
                              std::string& error) override;

 private:
  CopyProgress* m_progress = nullptr;
  bool Copy(const std::optional<std::string>& volume, const std::string& src, const std::string& dst,
            CopyObserver* observer, std::string& error);
};

}  // namespace platform::linux_impl
