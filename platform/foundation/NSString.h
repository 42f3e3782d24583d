#pragma once
// NSString: immutable text. It holds UTF-8 bytes, NUL characters included. A string made
// from UTF-16 that contains an unpaired surrogate keeps it (encoded the generalised UTF-8
// way) and then has no UTF-8 form: cStringUsingEncoding gives null for it.

#include "platform/foundation/NSObject.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation {

using NSStringEncoding = unsigned long;
inline constexpr NSStringEncoding NSUTF8StringEncoding = 4;

class NSString : public NSObject {
 public:
  // The NUL-terminated UTF-8 text; null when `text` is null or not valid UTF-8.
  static Ref<NSString> stringWithUTF8String(const char* text);
  // As stringWithUTF8String; null also for an encoding other than UTF-8.
  static Ref<NSString> stringWithCString(const char* text, NSStringEncoding encoding);
  // `bytes` as text in `encoding`, NUL characters included; null when the bytes are not valid
  // in it or the encoding is not UTF-8.
  static Ref<NSString> stringWithBytes(std::string_view bytes, NSStringEncoding encoding);
  // UTF-16 code units, which may hold unpaired surrogates.
  static Ref<NSString> stringWithCharacters(const char16_t* characters, std::size_t length);

  // The NUL-terminated bytes in `encoding`, valid while the string lives; a NUL character
  // inside the string ends the C string there. Null when the string has no form in the
  // encoding (an unpaired surrogate, or an encoding other than UTF-8).
  const char* cStringUsingEncoding(NSStringEncoding encoding) const noexcept;
  const char* UTF8String() const noexcept { return cStringUsingEncoding(NSUTF8StringEncoding); }

  // Every byte of the text, NUL characters included (internal form for the no-UTF-8 case).
  std::string_view bytes() const noexcept { return m_bytes; }
  // Number of UTF-16 code units.
  std::size_t length() const noexcept;

  bool isEqualToString(const NSString* other) const noexcept {
    return other && other->m_bytes == m_bytes;
  }
  bool isEqual(const NSObject* other) const override;

 protected:
  NSString(std::string bytes, bool validUTF8) : m_bytes(std::move(bytes)), m_validUTF8(validUTF8) {}

 private:
  std::string m_bytes;
  bool m_validUTF8;
};

// A string literal as an NSString: "name"_ns. Throws NSInvalidArgumentException for bytes
// that are not UTF-8.
Ref<NSString> operator""_ns(const char* text, std::size_t length);

}  // namespace foundation
