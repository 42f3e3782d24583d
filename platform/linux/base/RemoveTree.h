#pragma once
// Removing a whole tree without following symbolic links, with a fixed number of
// descriptors at any depth.

#include <string>

namespace platform::linux_impl {

// Removes the file, link or folder tree at `path`; false with the path and the reason in
// `error`. A folder its owner may not list or write is made so first (a read-only folder
// from a dongle must still go away).
bool removeTree(const std::string& path, std::string& error);

}  // namespace platform::linux_impl
