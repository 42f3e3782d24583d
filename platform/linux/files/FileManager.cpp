/*
 * Carries out the file manager's operations, mostly through the copy, removal and temporary-name
 * helpers, with its own steps for making folder chains and swapping a new tree into place. The
 * copying methods all end in Copy, which refuses an existing target and clears away a partial one.
 * Where fail builds the message it reads errno, so errno must still hold the failing call's value
 * at that point.
 */
#include "platform/linux/files/FileManager.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/PathNames.h"
#include "platform/linux/base/Leftovers.h"
#include "platform/linux/base/OpenBeneath.h"
#include "platform/linux/base/RemoveTree.h"
#include "platform/linux/base/TemporaryNames.h"
#include "platform/linux/files/BundleCopy.h"
#include "platform/linux/files/CopyProgressRelay.h"

namespace platform::linux_impl {
namespace {

bool fail(std::string& error, const std::string& path) {
  error = path + ": " + strerror(errno);
  return false;
}

}  // namespace

// Uses lstat, so a link counts as existing even when its target is gone. Any lstat error, such as
// a folder that may not be searched, reads as absent.
bool LinuxFileManager::fileExistsAtPath(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

bool LinuxFileManager::createDirectoryAtPath(const std::string& path, std::string& error) {
  if (path.empty()) {
    errno = ENOENT;
    return fail(error, path);
  }
  // Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips a leading
  // slash.
  for (size_t pos = 1;; ++pos) {
    pos = path.find('/', pos);
    const std::string part = path.substr(0, pos);
    // The umask limits this further; the group and others never get to write.
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0) {
      // The stat below can overwrite errno, so mkdir's value is kept. stat follows links, so a
      // link to a folder will do as a part of the path; anything else in the way is reported as
      // ENOTDIR.
      int saved = errno;
      struct stat st{};
      if (saved != EEXIST || stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = saved == EEXIST ? ENOTDIR : saved;
        return fail(error, part);
      }
    }
    if (pos == std::string::npos) return true;
  }
}

bool LinuxFileManager::removeItemAtPath(const std::string& path, std::string& error) {
  return removeTree(path, error);
}

bool LinuxFileManager::copyItemAtPath(const std::string& src, const std::string& dst, std::string& error) {
  return Copy(std::nullopt, src, dst, nullptr, error);
}

bool LinuxFileManager::copyItemAtPath(const std::string& src, const std::string& dst, CopyObserver& observer,
                                      std::string& error) {
  return Copy(std::nullopt, src, dst, &observer, error);
}

bool LinuxFileManager::fileExistsOnVolume(const std::string& volume, const std::string& path) {
  return static_cast<bool>(openOnVolume(volume, path, O_PATH | O_NOFOLLOW));
}

bool LinuxFileManager::copyItemFromVolume(const std::string& volume, const std::string& src, const std::string& dst,
                                          CopyObserver* observer, std::string& error) {
  return Copy(volume, src, dst, observer, error);
}

bool LinuxFileManager::Copy(const std::optional<std::string>& volume, const std::string& src, const std::string& dst,
                            CopyObserver* observer, std::string& error) {
  // This check also guards the cleanup below: dst was absent here, so what is found there after a
  // failure is taken for the partial copy and removed.
  if (fileExistsAtPath(dst)) {
    errno = EEXIST;
    return fail(error, dst);
  }
  if (m_progress) {
    // The user hears of a long copy; the caller's observer sees what it would have seen.
    CopyProgressRelay relay(*m_progress, ApplicationNameOf(src), observer);
    const bool copied = BundleCopy(src, dst, error, &relay, volume).Run();
    // Pairs CopyFinished with CopyStarted: a copy that fails before its total is announced reports
    // nothing to the progress.
    if (relay.Started()) m_progress->CopyFinished(copied, copied ? std::string() : error);
    if (copied) return true;
  } else if (BundleCopy(src, dst, error, observer, volume).Run()) {
    return true;
  }
  // Leave nothing half-copied behind.
  std::string ignored;
  // The removal gets its own error string, so the caller still sees why the copy failed.
  if (fileExistsAtPath(dst)) removeTree(dst, ignored);
  return false;
}

bool LinuxFileManager::replaceItemAtPath(const std::string& dst, const std::string& src, std::string& error) {
  if (!fileExistsAtPath(dst)) {
    if (rename(src.c_str(), dst.c_str()) != 0) return fail(error, dst);
    return true;
  }
  // Swap the two in one step: the old tree is now at src and is removed afterwards.
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_EXCHANGE) != 0) {
    // Only a missing exchange leads to the two renames; other errors, such as EXDEV for trees on
    // different file systems, end here with both trees untouched.
    if (errno != EINVAL && errno != ENOSYS) return fail(error, dst);
    // File systems without the exchange: move the old tree aside, then the new one in.
    const std::string aside = temporaryPathIn(parentFolder(dst), kReplacedPrefix);
    if (rename(dst.c_str(), aside.c_str()) != 0) return fail(error, dst);
    if (rename(src.c_str(), dst.c_str()) != 0) {
      int saved = errno;
      // Puts the old tree back under its name; errno is saved around this so that the message
      // tells of the rename that failed.
      rename(aside.c_str(), dst.c_str());
      errno = saved;
      return fail(error, dst);
    }
    std::string ignored;
    removeTree(aside, ignored);
    return true;
  }
  std::string ignored;
  // The new tree is already in place, so a failed removal of the old one does not turn the result
  // into a failure.
  removeTree(src, ignored);
  return true;
}

std::string LinuxFileManager::temporaryPathIn(const std::string& folder, const std::string& prefix) {
  return linux_impl::temporaryPathIn(folder, prefix);
}

bool LinuxFileManager::removeTemporaryItemsIn(const std::string& folder, const std::string& prefix,
                                              std::string& error) {
  return linux_impl::removeTemporaryItemsIn(folder, prefix, error);
}

}  // namespace platform::linux_impl
