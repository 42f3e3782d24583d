#include "platform/RunningApplications.h"

#include "platform/PathNames.h"

namespace platform {

bool ExecutableInBundle(std::string_view executable, std::string_view bundleName) {
  // A name with a "/" is never one folder; "." and ".." name no folder of their own.
  if (bundleName.empty() || bundleName.find('/') != std::string_view::npos || bundleName == "." ||
      bundleName == "..") {
    return false;
  }
  // Folder components only: the last name is the program's.
  const std::string folders = parentFolder(executable);
  for (size_t at = folders.find(bundleName); at != std::string::npos; at = folders.find(bundleName, at + 1)) {
    const size_t end = at + bundleName.size();
    if ((at == 0 || folders[at - 1] == '/') && (end == folders.size() || folders[end] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace platform
