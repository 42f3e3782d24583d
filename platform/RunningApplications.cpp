#include "platform/RunningApplications.h"

namespace platform {

bool ExecutableInBundle(std::string_view executable, std::string_view bundleName) {
  // A name with a "/" is never one folder.
  if (bundleName.empty() || bundleName.find('/') != std::string_view::npos) return false;
  // Folder components only: the text after the last "/" is the program's name.
  const size_t last = executable.rfind('/');
  if (last == std::string_view::npos) return false;
  const std::string_view folders = executable.substr(0, last);
  for (size_t at = folders.find(bundleName); at != std::string_view::npos;
       at = folders.find(bundleName, at + 1)) {
    const size_t end = at + bundleName.size();
    if ((at == 0 || folders[at - 1] == '/') && (end == folders.size() || folders[end] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace platform
