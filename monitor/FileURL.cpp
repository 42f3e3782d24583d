/*
 * Writes a folder's path as URL text one byte at a time, so a UTF-8 character outside ASCII
 * becomes one escape per byte.
 */
#include "monitor/FileURL.h"

namespace {

// Characters a URL path carries as they are; everything else is percent-encoded.
bool IsPathCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&':
    case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string FileURL::absoluteString() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : m_sPath) {
    if (IsPathCharacter(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // High half first: a space, 0x20, becomes "%20".
      url += kHex[c >> 4];
      url += kHex[c & 0xF];
    }
  }
  if (url.back() != '/') url += '/';
  return url;
}
