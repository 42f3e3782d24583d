#pragma once
// The checksum list of a signed bundle, in the BSD tagged form that "sha256sum --tag" writes
// and "signify -C" reads, one line per regular file of the bundle:
//
//   SHA256 (Tavelo.app/Contents/Info.plist) = <64 lower-case hexadecimal digits>
//
// Every name lies inside the bundle: "<bundle>/" then one or more components, none of them
// empty, "." or "..". Folders are implied by the names; links, devices and the like cannot
// be listed, so a bundle holding any of them cannot verify.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trust/Crypto.h"

namespace platform::trust {

// Limits that keep a hostile list from costing the monitor much memory or time.
constexpr size_t kMaxManifestBytes = 8u << 20;
constexpr size_t kMaxManifestEntries = 100000;
constexpr size_t kMaxManifestName = 4096;
constexpr size_t kMaxNameComponent = 255;

struct Manifest {
  std::string bundle;  // the bundle's folder name, e.g. "Tavelo.app"
  // Each listed file by its name inside the bundle ("Contents/Info.plist"), in byte order.
  std::map<std::string, Sha256Digest> files;
};

// Reads `text` as the list of the bundle named `bundle`. Order does not matter (sorted lists
// are what featureset writes); a name listed twice, outside the bundle or malformed refuses
// the whole list, with `error` naming the line.
std::optional<Manifest> ParseManifest(std::string_view text, const std::string& bundle,
                                      std::string& error);
// The text of `manifest`: sorted by name, one line each, as "sha256sum --tag" writes them.
std::string FormatManifest(const Manifest& manifest);

// Whether `name` is a well-formed relative name inside a bundle: components that are not
// empty, "." or "..", no control characters or backslashes, within the length limits.
bool IsSafeRelativeName(std::string_view name);

}  // namespace platform::trust
