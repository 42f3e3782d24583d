#include "platform/linux/ManifestCopyCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/UniqueFd.h"

namespace platform::linux_impl {

ManifestCopyCheck::ManifestCopyCheck(std::shared_ptr<const trust::Manifest> manifest, std::string copyPath)
    : m_manifest(std::move(manifest)), m_copyPath(std::move(copyPath)), m_check(*m_manifest) {}

bool ManifestCopyCheck::Refuse(std::string& reason) {
  reason = m_check.Problems().empty() ? "refused" : m_check.Problems().front();
  return false;
}

bool ManifestCopyCheck::OnEntry(const CopiedEntry& entry, std::string& reason) {
  const std::string name(entry.path);
  switch (entry.type) {
    case CopiedType::Folder:
      return true;  // folders carry no bytes; what they hold is checked
    case CopiedType::Link:
      m_check.SpecialEntry(name, "symbolic link");
      return Refuse(reason);
    case CopiedType::File:
      // Nothing unlisted is even created.
      if (!m_check.Listed(name)) {
        m_check.RegularFile(name, {});
        return Refuse(reason);
      }
      m_digest = trust::Digest(trust::DigestKind::Sha256);
      m_position = 0;
      return true;
  }
  return true;
}

void ManifestCopyCheck::HashZeros(uint64_t count) {
  static const std::vector<uint8_t> zeros(1 << 16, 0);
  while (count > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, zeros.size()));
    m_digest.Update(std::span(zeros.data(), piece));
    count -= piece;
  }
}

bool ManifestCopyCheck::OnBytes(uint64_t offset, const char* data, size_t size, std::string& reason) {
  if (offset < m_position) {
    reason = "the copy went back in a file";  // never, by the copy's contract
    return false;
  }
  HashZeros(offset - m_position);
  m_digest.Update(std::span(reinterpret_cast<const uint8_t*>(data), size));
  m_position = offset + size;
  return true;
}

bool ManifestCopyCheck::OnFileEnd(const CopiedEntry& entry, std::string& reason) {
  const std::string name(entry.path);
  if (!entry.sameAs.empty()) {
    // A second name of a file already copied and checked: the same bytes.
    const auto earlier = m_digests.find(entry.sameAs);
    m_check.RegularFile(name, earlier == m_digests.end() ? std::vector<uint8_t>{} : earlier->second);
    return m_check.Failed() ? Refuse(reason) : true;
  }
  // The length the copy has now (a trailing hole, or a file that shrank on the dongle since
  // it was listed), read from the copy itself: what was written is what is hashed.
  UniqueFd copy(::open((m_copyPath + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!copy || ::fstat(copy.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = m_manifest->bundle + "/" + name + ": the copy cannot be read back: " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> digest;
  if (static_cast<uint64_t>(st.st_size) >= m_position) {
    HashZeros(static_cast<uint64_t>(st.st_size) - m_position);
    digest = m_digest.Final();
  }
  m_check.RegularFile(name, digest);
  if (m_check.Failed()) return Refuse(reason);
  m_digests.emplace(name, std::move(digest));
  return true;
}

std::optional<std::string> ManifestCopyCheck::Finish() {
  m_check.Finish();
  if (!m_check.Failed()) return std::nullopt;
  return m_check.Problems().front();
}

}  // namespace platform::linux_impl

namespace platform::linux_impl {

std::optional<std::string> ManifestCopyCheck::Problem() const {
  if (!m_check.Failed()) return std::nullopt;
  return m_check.Problems().front();
}

}  // namespace platform::linux_impl
