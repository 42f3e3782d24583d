#pragma once
// Reading a mount's option list ("rw,uid=1000,gid=1000" as the kernel shows it).

#include <cstdint>
#include <optional>
#include <string>

namespace platform::linux_impl {

// The number of the first option named exactly `key` ("uid" finds "uid=1000", never
// "xuid=" or "uid_map="); none when the option is missing, has no value, or its value is
// not a plain decimal number that fits 64 bits. Each caller bounds it for what it means.
std::optional<uint64_t> NumericMountOption(const std::string& options, const std::string& key);

}  // namespace platform::linux_impl
