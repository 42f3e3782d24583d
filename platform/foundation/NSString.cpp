/*
 * Builds immutable strings from UTF-8 or UTF-16 and answers questions about them in UTF-16 terms.
 * Byte input is checked as a whole and refused if malformed, while UTF-16 input is always accepted
 * and encoded unit by unit. The validity flag set at construction later decides whether a C string
 * can be handed out.
 */
#include "platform/foundation/NSString.h"

#include <unistr.h>

#include <cstring>

namespace foundation {

namespace {

bool IsUTF8(std::string_view bytes) {
  return u8_check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == nullptr;
}

// Writes one to four bytes by size of the code point: U+20AC gives E2 82 AC. Surrogates are not
// rejected; a lone 0xD800 takes the three-byte branch as ED A0 80.
void AppendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

Ref<NSString> NSString::stringWithUTF8String(const char* text) {
  // A string_view cannot be built from a null pointer, so this test must come first.
  if (!text) return nullptr;
  return stringWithBytes(std::string_view(text), NSUTF8StringEncoding);
}

Ref<NSString> NSString::stringWithCString(const char* text, NSStringEncoding encoding) {
  if (!text) return nullptr;
  return stringWithBytes(std::string_view(text), encoding);
}

Ref<NSString> NSString::stringWithBytes(std::string_view bytes, NSStringEncoding encoding) {
  if (encoding != NSUTF8StringEncoding || !IsUTF8(bytes)) return nullptr;
  return Ref<NSString>(new NSString(std::string(bytes), true));
}

Ref<NSString> NSString::stringWithCharacters(const char16_t* characters, std::size_t length) {
  std::string bytes;
  bytes.reserve(length);
  bool valid = true;
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t unit = characters[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    if (high && i + 1 < length && characters[i + 1] >= 0xDC00 && characters[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra ++i skips the low half just consumed.
      AppendCodePoint(bytes, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (characters[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) valid = false;  // unpaired surrogate
    AppendCodePoint(bytes, unit);
  }
  return Ref<NSString>(new NSString(std::move(bytes), valid));
}

const char* NSString::cStringUsingEncoding(NSStringEncoding encoding) const noexcept {
  if (encoding != NSUTF8StringEncoding || !m_validUTF8) return nullptr;
  return m_bytes.c_str();
}

std::size_t NSString::length() const noexcept {
  // Lead bytes only; four-byte sequences are two UTF-16 units.
  std::size_t units = 0;
  for (unsigned char byte : m_bytes) {
    // A lone surrogate has one lead byte and counts as one unit, so length matches the UTF-16
    // input.
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool NSString::isEqual(const NSObject* other) const {
  const auto* string = dynamic_cast<const NSString*>(other);
  return string && isEqualToString(string);
}

// The explicit length keeps NUL characters inside the literal. A refused literal throws, so
// callers never get a null Ref.
Ref<NSString> operator""_ns(const char* text, std::size_t length) {
  Ref<NSString> string = NSString::stringWithBytes(std::string_view(text, length), NSUTF8StringEncoding);
  if (!string) throw NSException(NSInvalidArgumentException, "string literal is not UTF-8");
  return string;
}

}  // namespace foundation
