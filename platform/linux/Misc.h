#pragma once
// The small services: the pause and the Unicode name comparison.

#include <string>

#include "platform/Platform.h"

namespace platform::linux_impl {

class LinuxClock : public Clock {
 public:
  void sleep(unsigned seconds) override;
};

class LinuxTextCompare : public TextCompare {
 public:
  // Full Unicode case folding (libunistring); texts that are not valid UTF-8 are equal
  // only when their bytes are.
  bool caseInsensitiveEqual(const std::string& a, const std::string& b) override;
};

}  // namespace platform::linux_impl
