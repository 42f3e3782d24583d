#pragma once
// Comparing names as the user reads them: a volume's label with a profile's LabelName.

#include <string>

#include "platform/Platform.h"

namespace platform::linux_impl {

class LinuxTextCompare : public TextCompare {
 public:
  // Full Unicode case folding (libunistring); texts that are not valid UTF-8 are equal
  // only when their bytes are.
  bool caseInsensitiveEqual(const std::string& a, const std::string& b) override;
};

}  // namespace platform::linux_impl
