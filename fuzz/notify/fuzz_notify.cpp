// Bytes -> the text of a copy's desktop notification: whatever a stick names, the summary
// and body are valid UTF-8 (as D-Bus takes it), hold no control characters, and for a
// server that reads markup hold none (no tag, and '&' only as the entities written).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/session/CopyNotificationText.h"

namespace linux_impl = platform::linux_impl;

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// Strict UTF-8, as the strictest D-Bus library checks it: shortest forms, no surrogates,
// nothing past U+10FFFF, no noncharacters; and no C0, DEL or C1 controls.
void RequireValidText(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    uint32_t cp = 0;
    size_t length = 0;
    if (c < 0x80) {
      cp = c;
      length = 1;
    } else if (c >= 0xc2 && c <= 0xdf) {
      cp = c & 0x1f;
      length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      cp = c & 0x0f;
      length = 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      cp = c & 0x07;
      length = 4;
    } else {
      Require(false);
    }
    Require(i + length <= n);
    for (size_t k = 1; k < length; ++k) {
      Require((s[i + k] & 0xc0) == 0x80);
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    static const uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    Require(cp >= shortest[length] && cp <= 0x10ffff);
    Require(cp < 0xd800 || cp > 0xdfff);
    Require(!(cp >= 0xfdd0 && cp <= 0xfdef) && (cp & 0xfffe) != 0xfffe);
    Require(cp >= 0x20 && cp != 0x7f && !(cp >= 0x80 && cp <= 0x9f));
    i += length;
  }
}

void RequireNoMarkup(std::string_view text) {
  Require(text.find('<') == std::string_view::npos && text.find('>') == std::string_view::npos);
  static const std::string_view entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
  for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    bool known = false;
    for (const auto entity : entities) known = known || text.substr(at, entity.size()) == entity;
    Require(known);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  // Two sizes, then the application's name and the copy's error split at the first NUL.
  uint64_t done = 0, total = 0;
  for (int i = 0; i < 8; ++i) done = done << 8 | data[i];
  for (int i = 8; i < 16; ++i) total = total << 8 | data[i];
  const unsigned char flags = data[16];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 17, size - 17);
  const size_t split = rest.find('\0');
  const std::string_view application = rest.substr(0, split);
  const std::string_view error = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);

  const bool markup = (flags & 1) != 0;
  const auto stage = static_cast<linux_impl::CopyStage>((flags >> 1) % 3);
  const auto text = linux_impl::CopyNotificationText(stage, application, done, total, error, markup);
  for (const std::string& part : {text.summary, text.body}) {
    RequireValidText(part);
    if (markup) RequireNoMarkup(part);
  }
  const std::string safe = linux_impl::NotificationSafeText(rest, markup);
  RequireValidText(safe);
  if (markup) RequireNoMarkup(safe);
  return 0;
}
