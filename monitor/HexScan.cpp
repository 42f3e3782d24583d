/*
 * Reads a number with one index that moves past white space, then a prefix, then the digits. No
 * failure is reported: "0" and text without digits look the same to the caller.
 */
#include "monitor/HexScan.h"

namespace {

// The length of the white-space or line-break character at `at` (UTF-8), or 0.
size_t WhiteSpaceLength(const std::string& text, size_t at) {
  // Without the unsigned cast, a lead byte such as 0xC2 would be negative where char is signed and
  // match none of the cases below.
  const auto c = static_cast<unsigned char>(text[at]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  auto byte = [&](size_t k) {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
  };
  // U+0085 and U+00A0.
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  // U+1680.
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;
  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F.
  if (c == 0xE2 && byte(1) == 0x80) {
    const auto last = byte(2);
    if ((last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF) return 3;
  }
  if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;
  // U+3000.
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint32_t ScanHexInt(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t length = WhiteSpaceLength(text, at);
    if (length == 0) break;
    at += length;
  }
  // The prefix is passed over only when a digit follows; in "0xZ" the "0" is read as the number
  // and the "x" ends it.
  if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
      at + 2 < text.size() && HexDigit(text[at + 2]) >= 0) {
    at += 2;
  }
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const int digit = HexDigit(text[at]);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint64_t>(digit);
    // From 2^32 the next digit gives at most 2^36 + 15, which fits 64 bits and is still above the
    // limit.
    if (value > UINT32_MAX) value = UINT32_MAX + uint64_t{1};  // keep saturated, no overflow
  }
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}
