#pragma once
// The names of temporary files and folders: random, recognisable afterwards, and for a
// writer's temporary file the process that made it, so what a killed writer left can be
// told from what a live one is still writing.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace platform::linux_impl {

// Length of the random part of a temporary name (lower-case letters and digits).
inline constexpr size_t kTemporarySuffixLength = 8;

// `length` random lower-case letters and digits.
std::string randomSuffix(size_t length = kTemporarySuffixLength);

// A path in `folder` that does not exist yet: `prefix` and a random suffix.
std::string temporaryPathIn(const std::string& folder, const std::string& prefix);

// Whether `name` is one temporaryPathIn(…, prefix) can have made.
bool isTemporaryName(const std::string& name, const std::string& prefix);

// The temporary name beside `path` that a writer of `path` fills before its rename:
// "<path>.tmp.<pid>.<random>".
std::string writerTemporaryPath(const std::string& path);

// The writer's process ID in a name of the folder of `path` that writerTemporaryPath(path)
// can have made; none for any other name.
std::optional<pid_t> writerOfTemporary(const std::string& name, const std::string& path);

}  // namespace platform::linux_impl
