/*
 * Escapes text in a single pass: AppendText walks the input and either copies or escapes one ASCII
 * byte, one decoded character or one undecodable byte at a time. The public functions differ only
 * in the flags they pass and in whether they append to the caller's string.
 */
#include "log/PrintableText.h"

#include <unistr.h>

namespace talk_base {

namespace {

// Format characters that reorder the text around them on a terminal or in a log viewer.
bool IsBidiControl(ucs4_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void AppendEscaped(std::string& out, const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    out += '\\';
    out += 'x';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0f];
  }
}

// The mask drops bit 0 and the plane bits, so 0x1FFFF gives 0xFFFE and the last two code points of
// every plane match.
bool IsNoncharacter(ucs4_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

void AppendText(std::string& out, std::string_view text, bool escapeQuotes, bool validUtf8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) {
        AppendEscaped(out, bytes + i, 1);
      } else {
        if (escapeQuotes && (c == '"' || c == '\\')) out += '\\';
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    ucs4_t character = 0;
    const int length = u8_mbtoucr(&character, bytes + i, size - i);
    // A sequence cut off by the end of the text fails here too; stepping one byte lets decoding
    // resume at the next valid character.
    if (length <= 0) {
      // Not valid UTF-8: one byte at a time.
      if (c <= 0x9f || validUtf8) {
        AppendEscaped(out, bytes + i, 1);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const size_t count = static_cast<size_t>(length);
    // ASCII was handled above, so <= 0x9f means C1 here: U+0085 arrives as c2 85 and leaves as
    // \xc2\x85.
    if (character <= 0x9f || IsBidiControl(character) || (validUtf8 && IsNoncharacter(character))) {
      AppendEscaped(out, bytes + i, count);
    } else {
      out.append(text.substr(i, count));
    }
    i += count;
  }
}

}  // namespace

void AppendPrintableText(std::string& out, std::string_view text, bool escapeQuotes) {
  AppendText(out, text, escapeQuotes, false);
}

std::string PrintableText(std::string_view text, bool escapeQuotes) {
  std::string out;
  out.reserve(text.size());
  AppendPrintableText(out, text, escapeQuotes);
  return out;
}

std::string ValidUtf8Text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendText(out, text, false, true);
  return out;
}

}  // namespace talk_base
