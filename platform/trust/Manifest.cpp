/*
 * Reads and writes the list of a bundle's files with their SHA-256 digests. ParseManifest goes
 * line by line, cuts each into name and digest, and stops at the first line that breaks a rule, so
 * the caller gets a whole list or none. Names are stored without the bundle's own folder, and
 * FormatManifest puts it back.
 */
#include "platform/trust/Manifest.h"

#include <algorithm>
#include <cstring>

namespace platform::trust {
namespace {

constexpr std::string_view kTag = "SHA256 (";
constexpr std::string_view kMiddle = ") = ";
constexpr size_t kHexDigits = 64;

std::string LineError(size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// An absolute name, or one with a ".." component.
bool LeavesFolder(std::string_view name) {
  if (name.starts_with('/')) return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool IsSafeRelativeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxManifestName) return false;
  size_t start = 0;
  // With <= the loop also sees the empty part after a trailing slash: "a/" gives "a", then "" at
  // `start` 2, and is refused. A leading or doubled slash fails the same way.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxNameComponent)
      return false;
    start = end + 1;
  }
  // Control characters and backslashes: "sha256sum --tag" escapes such names, and none
  // belongs in a bundle.
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == '\\';
  });
}

std::optional<Manifest> ParseManifest(std::string_view text, const std::string& bundle,
                                      std::string& error) {
  if (text.size() > kMaxManifestBytes) {
    error = "longer than " + std::to_string(kMaxManifestBytes) + " bytes";
    return std::nullopt;
  }
  if (!text.empty() && text.back() != '\n') {
    error = "the last line does not end with a newline (cut short?)";
    return std::nullopt;
  }
  Manifest manifest;
  manifest.bundle = bundle;
  const std::string prefix = bundle + "/";
  size_t pos = 0;
  size_t lineNumber = 0;
  while (pos < text.size()) {
    ++lineNumber;
    // The newline test above means that find succeeds here, so `end` + 1 cannot wrap.
    const size_t end = text.find('\n', pos);
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // The digest is the last field, so a name holding ") = " still reads one way.
    const size_t middle = line.rfind(kMiddle);
    if (!line.starts_with(kTag) || middle == std::string_view::npos || middle < kTag.size()) {
      error = LineError(lineNumber, "not of the form \"SHA256 (NAME) = DIGEST\"");
      return std::nullopt;
    }
    // In "SHA256 (b/f) = ..." the tag is 8 long and `middle` is 11, so the name is the 3
    // characters "b/f" and the digest starts at 15.
    const std::string_view name = line.substr(kTag.size(), middle - kTag.size());
    const std::string_view hex = line.substr(middle + kMiddle.size());
    const auto digest = HexDecode(hex, kHexDigits / 2);
    if (!digest) {
      error = LineError(lineNumber, "the digest is not 64 lower-case hexadecimal digits");
      return std::nullopt;
    }
    if (!IsSafeRelativeName(name)) {
      error = LineError(lineNumber, std::string(name) + (LeavesFolder(name) ? " leaves the bundle"
                                                                           : " is not a well-formed name"));
      return std::nullopt;
    }
    // The prefix ends in a slash, so for bundle "app" the name "app2/x" is refused.
    if (!name.starts_with(prefix)) {
      error = LineError(lineNumber, std::string(name) + " is not inside " + bundle);
      return std::nullopt;
    }
    if (manifest.files.size() >= kMaxManifestEntries) {
      error = "more than " + std::to_string(kMaxManifestEntries) + " files";
      return std::nullopt;
    }
    Sha256Digest value{};
    std::memcpy(value.data(), digest->data(), value.size());
    // emplace does not overwrite, so a second digest for one name is an error instead of replacing
    // the first.
    if (!manifest.files.emplace(std::string(name.substr(prefix.size())), value).second) {
      error = LineError(lineNumber, std::string(name) + " is listed twice");
      return std::nullopt;
    }
  }
  // Empty text passes the newline test and skips the loop, and is refused here.
  if (manifest.files.empty()) {
    error = "lists no file";
    return std::nullopt;
  }
  return manifest;
}

// Names are written unchecked, and a manifest without files gives an empty text, which
// ParseManifest refuses.
std::string FormatManifest(const Manifest& manifest) {
  std::string text;
  for (const auto& [name, digest] : manifest.files) {
    text += kTag;
    text += manifest.bundle;
    text += '/';
    text += name;
    text += kMiddle;
    text += HexEncode(digest);
    text += '\n';
  }
  return text;
}

}  // namespace platform::trust
