#pragma once
// The copy watcher of a signed bundle: each file is hashed from exactly the bytes the copy
// writes (the holes between them as the zeros they read as) and compared with the signed
// list at its end; an entry that is not listed is refused before it is created, a link
// always. The copy stops at the first difference, and the caller removes it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/BundleTrust.h"
#include "platform/trust/Crypto.h"
#include "platform/trust/ManifestCheck.h"

namespace platform::linux_impl {

class ManifestCopyCheck : public CopyCheck {
 public:
  // `copyPath` is the folder the copy is made in (its files' real lengths are read there).
  ManifestCopyCheck(std::shared_ptr<const trust::Manifest> manifest, std::string copyPath);

  bool WantsBytes() const override { return true; }
  bool OnEntry(const CopiedEntry& entry, std::string& reason) override;
  bool OnBytes(uint64_t offset, const char* data, size_t size, std::string& reason) override;
  bool OnFileEnd(const CopiedEntry& entry, std::string& reason) override;
  std::optional<std::string> Finish() override;
  std::optional<std::string> Problem() const override;

 private:
  // Hashes `count` zero bytes (a hole).
  void HashZeros(uint64_t count);
  bool Refuse(std::string& reason);

  std::shared_ptr<const trust::Manifest> m_manifest;
  std::string m_copyPath;
  trust::ManifestCheck m_check;
  trust::Digest m_digest{trust::DigestKind::Sha256};
  uint64_t m_position = 0;  // of the current file, hashed so far
  // The digest of each file hashed, for its second names (hard links).
  std::map<std::string, std::vector<uint8_t>, std::less<>> m_digests;
};

}  // namespace platform::linux_impl
