/*
 * Builds two lists in step, a readable line and a kind with a name for each difference, so index i
 * means the same problem in both. Entries are reported first and Finish comes last, since a listed
 * file counts as missing until RegularFile has put its name in m_seen.
 */
#include "platform/trust/ManifestCheck.h"

#include <algorithm>

namespace platform::trust {

void ManifestCheck::Add(ManifestProblem kind, const std::string& name, const std::string& line) {
  m_problems.push_back(line);
  m_differences.push_back({kind, name});
}

void ManifestCheck::RegularFile(const std::string& name, const std::vector<uint8_t>& digest) {
  const auto listed = m_manifest.files.find(name);
  if (listed == m_manifest.files.end()) {
    Add(ManifestProblem::kNotListed, name, Shown(name) + " is not listed");
    return;
  }
  if (!m_seen.insert(name).second) {
    Add(ManifestProblem::kMetTwice, name, Shown(name) + " was met twice");
    return;
  }
  // The sizes are compared first because std::equal takes its length from the vector alone and
  // would read past a shorter listed digest.
  if (digest.size() != listed->second.size() ||
      !std::equal(digest.begin(), digest.end(), listed->second.begin()))
    Add(ManifestProblem::kMismatch, name, Shown(name) + " does not match");
}

void ManifestCheck::SpecialEntry(const std::string& name, const std::string& kind) {
  if (Listed(name)) {
    Add(ManifestProblem::kNotRegular, name, Shown(name) + " is a " + kind + ", not a regular file");
  } else {
    Add(ManifestProblem::kNotListed, name, Shown(name) + " is not listed (a " + kind + ")");
  }
}

void ManifestCheck::Finish() {
  if (m_finished) return;
  m_finished = true;
  for (const auto& [name, digest] : m_manifest.files) {
    // A mismatched file is already in m_seen, so it is not reported as missing too.
    if (!m_seen.count(name)) Add(ManifestProblem::kMissing, name, Shown(name) + " is missing");
  }
}

}  // namespace platform::trust
