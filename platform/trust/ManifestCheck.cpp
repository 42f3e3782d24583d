/*
 * Judges the bundle entries handed to it against the signed list and gathers one line of text per
 * problem. Entries may come in any order, and m_seen keeps the listed names met so far. Finish has
 * to come last, since it reports as missing whatever the list holds beyond m_seen.
 */
#include "platform/trust/ManifestCheck.h"

#include <algorithm>

namespace platform::trust {

void ManifestCheck::RegularFile(const std::string& name, const std::vector<uint8_t>& digest) {
  const auto listed = m_manifest.files.find(name);
  if (listed == m_manifest.files.end()) {
    m_problems.push_back(Shown(name) + " is not listed");
    return;
  }
  // A name counts as seen even when its digest then differs, so Finish does not also call it
  // missing.
  if (!m_seen.insert(name).second) {
    m_problems.push_back(Shown(name) + " was met twice");
    return;
  }
  // std::equal takes its length from `digest` alone, so the sizes are compared first.
  if (digest.size() != listed->second.size() ||
      !std::equal(digest.begin(), digest.end(), listed->second.begin()))
    m_problems.push_back(Shown(name) + " does not match");
}

void ManifestCheck::SpecialEntry(const std::string& name, const std::string& kind) {
  m_problems.push_back(Shown(name) + (Listed(name) ? " is a " + kind + ", not a regular file"
                                                   : " is not listed (a " + kind + ")"));
}

void ManifestCheck::Finish() {
  if (m_finished) return;
  m_finished = true;
  for (const auto& [name, digest] : m_manifest.files) {
    if (!m_seen.count(name)) m_problems.push_back(Shown(name) + " is missing");
  }
}

}  // namespace platform::trust
