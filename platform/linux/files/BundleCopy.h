#pragma once
// Copying an application bundle: listed whole first, then checked against the free space,
// then copied entry by entry with descriptors (no path is followed twice).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CopyObserver.h"
#include "platform/linux/base/UniqueFd.h"
#include "platform/linux/files/CopyPolicy.h"
#include "platform/linux/files/SpaceBudget.h"

namespace platform::linux_impl {

// Deepest folder level a copied bundle may have (its own folder is level 0). Real bundles
// stay below 20; the copy holds two descriptors per level, so this also bounds how many
// descriptors a copy can take.
inline constexpr int kDeepestBundleLevel = 128;

// The piece of file data read and written at once where the data pass through the process.
inline constexpr size_t kPieceBytes = size_t{1} << 20;

class BundleCopy {
 public:
  // Copies the folder `src` to `dst`, which must not exist; `observer` (may be null) is
  // told about each entry and may stop the copy. The caller removes a partial copy. With a
  // `volume` (the mount point of the dongle `src` lies on), the folders between the mount
  // point and `src` are looked up on that volume alone (see base/OpenBeneath.h).
  BundleCopy(std::string src, std::string dst, std::string& error, CopyObserver* observer = nullptr,
             std::optional<std::string> volume = std::nullopt)
      : m_src(std::move(src)), m_dst(std::move(dst)), m_volume(std::move(volume)), m_error(error),
        m_observer(observer) {}

  bool Run();

 private:
  // One entry of the bundle, as listed before anything is copied. Entries are in
  // pre-order: a folder's contents follow it.
  struct Entry {
    // What the copy needs of a struct stat (a bundle can hold a hundred thousand entries).
    struct Status {
      mode_t st_mode = 0;
      nlink_t st_nlink = 0;
      dev_t st_dev = 0;
      ino_t st_ino = 0;
      off_t st_size = 0;
      blkcnt_t st_blocks = 0;
      Status& operator=(const struct stat& full);
    };
    size_t parent = 0;
    std::string name;
    Status st;
    int level = 0;
    bool inProgramFolder = false;  // directly in Contents/MacOS/
  };
  // A folder being filled: the source and the copy, held open.
  struct Open {
    size_t index;
    UniqueFd src;
    UniqueFd dst;
  };

  bool Scan(UniqueFd folder, size_t index);
  bool CheckSpace();
  bool CopyEntries();
  bool CopyEntry(size_t index);
  bool CopyLink(size_t index, int srcFolder, int dstFolder);
  bool CopyFile(size_t index, int srcFolder, int dstFolder);
  bool CopyData(size_t index, int in, int out, off_t size);
  bool CopyRange(int in, int out, off_t from, off_t length, const std::string& what);
  bool CloseFolder();
  bool Told(size_t index, CopiedType type, bool atEnd, std::string_view linkTarget = {},
            std::string_view sameAs = {});
  bool Fail(const std::string& what);
  // The source folder itself (`flags` as for open; O_NOFOLLOW always).
  UniqueFd OpenSource(int flags) const;
  std::string Relative(size_t index) const;
  std::string Source(size_t index) const { return index == 0 ? m_src : m_src + "/" + Relative(index); }
  std::string Target(size_t index) const { return index == 0 ? m_dst : m_dst + "/" + Relative(index); }

  std::string m_src;
  std::string m_dst;
  std::optional<std::string> m_volume;
  std::string& m_error;
  CopyObserver* m_observer;
  CopyPolicy m_policy{022};
  SpaceBudget m_budget;
  std::vector<Entry> m_entries;
  std::vector<std::unique_ptr<Open>> m_open;  // the folders from the bundle down to the current one
  std::map<std::pair<dev_t, ino_t>, size_t> m_linked;  // hard-linked files copied so far
  std::unique_ptr<char[]> m_buffer;  // the data passing through, when no watcher lends a buffer
  uint64_t m_totalBytes = 0;  // file data to write, each file once
  uint64_t m_doneBytes = 0;
  uint64_t m_fileStart = 0;  // m_doneBytes when the current file began
};

}  // namespace platform::linux_impl
