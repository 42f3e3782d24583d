#pragma once
// Clearing away what killed writers and copies left behind: their temporary files and
// trees, and nothing else.

#include <string>

namespace platform::linux_impl {

// Removes whatever temporaryPathIn(folder, prefix) can have named; false with the first
// failure in `error` (the others are still tried). A missing folder holds nothing.
bool removeTemporaryItemsIn(const std::string& folder, const std::string& prefix, std::string& error);

// Removes the temporary files writerTemporaryPath(path) named for writers that are gone
// (those of live processes stay).
void removeStaleTemporaries(const std::string& path);

}  // namespace platform::linux_impl
