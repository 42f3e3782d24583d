#include "platform/linux/mounts/MountOptions.h"

#include <libmount/libmount.h>

#include <charconv>

namespace platform::linux_impl {

std::optional<uint64_t> NumericMountOption(const std::string& options, const std::string& key) {
  char* value = nullptr;
  size_t size = 0;
  // libmount splits the list as mount(8) does (quoted values included).
  if (mnt_optstr_get_option(options.c_str(), key.c_str(), &value, &size) != 0 || !value || size == 0) {
    return std::nullopt;
  }
  uint64_t number = 0;
  const char* end = value + size;
  // from_chars takes no sign or space, and says when the value does not fit.
  const auto [stop, error] = std::from_chars(value, end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

}  // namespace platform::linux_impl
