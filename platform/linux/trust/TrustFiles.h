#pragma once
// Reading the few small files that signed bundles need without being led astray: no
// symbolic link is followed, only regular files are read, and never more than a limit.
// The administrator's files must also pass the ownership rule (owned by root, not
// writable by group or others).

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {

// Why `st` fails the administrator's rule ("owned by uid 1000, not root", "writable by
// group or others"), or none. A folder that is sticky and owned by root (/tmp) may be
// writable by others when `stickyFolderOk`: no one else can replace what root put in it.
std::optional<std::string> AdministratorRuleBreach(const struct stat& st, bool stickyFolderOk = false);

enum class ReadStatus { Ok, Missing, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Failed;
  std::string bytes;
  std::string error;  // "<path>: <reason>" when Failed
};

// Reads the regular file `name` of the folder `dirFd` (shown as `shownPath`), refusing a
// symbolic link, a file that is not regular and one longer than `maxBytes`. With
// `administrator` it must also pass the ownership rule.
ReadResult ReadSmallFile(int dirFd, const std::string& name, const std::string& shownPath,
                         size_t maxBytes, bool administrator);

}  // namespace platform::linux_impl
