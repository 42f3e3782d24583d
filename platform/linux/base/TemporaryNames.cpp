/*
 * Makes random names and later recognises them by their form alone. Both path builders take their
 * suffix from randomSuffix; isTemporaryName checks the length and alphabet, while
 * writerOfTemporary parses the process ID back out. Nothing is created on disk here, so a returned
 * path is only a name until the caller uses it.
 */
#include "platform/linux/base/TemporaryNames.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/PathNames.h"

namespace platform::linux_impl {
namespace {

constexpr char kTemporaryDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

bool isTemporaryDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string randomSuffix(size_t length) {
  std::vector<unsigned char> random(length);
  if (getrandom(random.data(), length, 0) != static_cast<ssize_t>(length)) {
    for (auto& b : random) b = static_cast<unsigned char>(rand());
  }
  std::string suffix;
  suffix.reserve(length);
  // The remainder picks the character: byte 47 gives 47 % 36 = 11, which is 'b'.
  for (unsigned char b : random) suffix += kTemporaryDigits[b % 36];
  return suffix;
}

std::string temporaryPathIn(const std::string& folder, const std::string& prefix) {
  for (;;) {
    std::string path = folder + "/" + prefix + randomSuffix();
    struct stat st{};
    // lstat does not follow links, so a dangling symbolic link counts as taken and another suffix
    // is drawn.
    if (lstat(path.c_str(), &st) != 0) return path;
  }
}

bool isTemporaryName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kTemporarySuffixLength || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), isTemporaryDigit);
}

std::string writerTemporaryPath(const std::string& path) {
  return path + ".tmp." + std::to_string(getpid()) + "." + randomSuffix();
}

std::optional<pid_t> writerOfTemporary(const std::string& name, const std::string& path) {
  const std::string prefix = lastName(path) + ".tmp.";
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  char* end = nullptr;
  const long pid = strtol(name.c_str() + prefix.size(), &end, 10);
  // In "a.plist.tmp.412.k3x9" strtol stops at the dot after 412; a name with no digits there
  // yields 0 and is turned down.
  if (pid <= 0 || *end != '.') return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace platform::linux_impl
