#pragma once
// Reading a small file whole (property lists, sysfs and /proc entries).

#include <cstddef>
#include <optional>
#include <string>

namespace platform::linux_impl {

// Files we read whole are small; a larger one is refused rather than read.
constexpr size_t kMaxWholeFileSize = 16u << 20;

// The whole regular file, or none with the OS's description in `error` (also for a file
// that is not regular, e.g. a FIFO or a device, or one larger than kMaxWholeFileSize).
std::optional<std::string> readWholeFile(const std::string& path, std::string& error);
// The same for an open descriptor; `name` names the file in `error`.
std::optional<std::string> readWholeFile(int fd, const std::string& name, std::string& error);

}  // namespace platform::linux_impl
