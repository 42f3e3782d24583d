#pragma once
// Compares a bundle, entry by entry as it is read (or copied), with its signed list. Each
// regular file must be listed with the digest of exactly the bytes read; a link, device or
// other special entry is never listed; a listed file not met by the end is missing.
// Folders carry no bytes and need no line.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/trust/Manifest.h"

namespace platform::trust {

// What a difference with the list is, for programs; fixed once named.
enum class ManifestProblem {
  kNotListed,   // a regular file the list does not name
  kMetTwice,    // the same name read twice
  kMismatch,    // a listed file whose bytes differ
  kNotRegular,  // a listed name that is a link, device... (or an unlisted one: kNotListed)
  kMissing,     // a listed file not met
};

class ManifestCheck {
 public:
  explicit ManifestCheck(const Manifest& manifest) : m_manifest(manifest) {}

  // Whether `name` (inside the bundle, e.g. "Contents/Info.plist") is listed: a caller may
  // stop before reading an unlisted file.
  bool Listed(const std::string& name) const { return m_manifest.files.count(name) != 0; }
  // A regular file `name` whose bytes have the SHA-256 digest `digest`.
  void RegularFile(const std::string& name, const std::vector<uint8_t>& digest);
  // Anything that is neither a regular file nor a folder (a link, a device...).
  void SpecialEntry(const std::string& name, const std::string& kind);
  // No more entries: every listed file not seen is missing. Idempotent.
  void Finish();

  bool Failed() const { return !m_problems.empty(); }
  // One line per problem, in the order found: "<bundle>/<name> does not match" and the like.
  const std::vector<std::string>& Problems() const { return m_problems; }
  // Each problem's kind and the name inside the bundle it is about, in the same order.
  struct Difference {
    ManifestProblem kind;
    std::string name;
  };
  const std::vector<Difference>& Differences() const { return m_differences; }
  size_t FilesVerified() const { return m_seen.size(); }

 private:
  std::string Shown(const std::string& name) const { return m_manifest.bundle + "/" + name; }
  void Add(ManifestProblem kind, const std::string& name, const std::string& line);

  const Manifest& m_manifest;
  std::set<std::string> m_seen;
  std::vector<std::string> m_problems;
  std::vector<Difference> m_differences;
  bool m_finished = false;
};

}  // namespace platform::trust
