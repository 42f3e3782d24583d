#include "platform/linux/daemon/TextCompare.h"

#include <unicase.h>
#include <unistr.h>
#include <uninorm.h>

namespace platform::linux_impl {

bool LinuxTextCompare::caseInsensitiveEqual(const std::string& a, const std::string& b) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
  const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
  // libunistring would read every invalid byte as U+FFFD, making different names equal.
  if (u8_check(pa, a.size()) || u8_check(pb, b.size())) return a == b;
  int result = 1;
  // Compatibility-free canonical normalisation: "Ü" typed as U+00DC or as U+0055 U+0308
  // is the same name.
  if (u8_casecmp(pa, a.size(), pb, b.size(), nullptr, UNINORM_NFD, &result) != 0) {
    return a == b;
  }
  return result == 0;
}

}  // namespace platform::linux_impl
