#include "platform/PathNames.h"

namespace platform {

PathParts splitPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  // An empty path lands here too, giving {".", ""}.
  if (slash == std::string_view::npos) return {".", std::string(path)};
  if (path == "/") return {"/", ""};
  std::string_view folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  // "/c" leaves an empty folder, so the root is restored.
  return {folder.empty() ? "/" : std::string(folder), std::string(path.substr(slash + 1))};
}

std::string ApplicationNameOf(std::string_view bundlePath) {
  std::string name = lastName(bundlePath);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
  return name;
}

}  // namespace platform
