#pragma once
// A folder's entries, read in one go.

#include <dirent.h>

#include <string>
#include <utility>
#include <vector>

namespace platform::linux_impl {

// A name and its d_type (DT_UNKNOWN where the file system does not say).
using FolderEntry = std::pair<std::string, unsigned char>;

// Appends the entries of `dir` but "." and "..". False (errno set) when the listing failed.
bool listFolder(DIR* dir, std::vector<FolderEntry>& entries);

}  // namespace platform::linux_impl
