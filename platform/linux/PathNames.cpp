/*
 * Derives the name shown for a bundle from its path.
 */
#include "platform/linux/PathNames.h"

namespace platform::linux_impl {

std::string ApplicationNameOf(const std::string& bundlePath) {
  std::string name = lastName(bundlePath);
  // A name that is only ".app" stays whole.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
  return name;
}

}  // namespace platform::linux_impl
