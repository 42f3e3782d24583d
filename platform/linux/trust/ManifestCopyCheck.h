#pragma once
// The copy watcher of a signed bundle: each file is hashed from exactly the bytes the copy
// writes (the holes between them as the zeros they read as) and compared with the signed
// list; an entry that is not listed is refused before it is created, a link always. Nothing
// unchecked is put in place: Finish() waits until every file written was compared.
//
// The hashing runs on a thread of its own, fed with copies of the pieces the copy writes, so
// that on a machine with two cores the check costs little more than the copy: SHA-256 is
// about as fast as copying from the page cache. A difference it finds stops the copy at the
// next entry (or at Finish).

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/BundleTrust.h"
#include "platform/trust/Crypto.h"
#include "platform/trust/ManifestCheck.h"

namespace platform::linux_impl {

class ManifestCopyCheck : public CopyCheck {
 public:
  // `copyPath` is the folder the copy is made in (its files' real lengths are read there).
  ManifestCopyCheck(std::shared_ptr<const trust::Manifest> manifest, std::string copyPath);
  ~ManifestCopyCheck() override;
  ManifestCopyCheck(const ManifestCopyCheck&) = delete;
  ManifestCopyCheck& operator=(const ManifestCopyCheck&) = delete;

  bool WantsBytes() const override { return true; }
  bool OnEntry(const CopiedEntry& entry, std::string& reason) override;
  bool OnBytes(uint64_t offset, const char* data, size_t size, std::string& reason) override;
  bool OnFileEnd(const CopiedEntry& entry, std::string& reason) override;
  std::optional<std::string> Finish() override;
  std::optional<std::string> Problem() override;

 private:
  // One piece of work for the hashing thread, in the order of the copy.
  struct Work {
    enum class Kind { Begin, Bytes, Zeros, End, Stop } kind = Kind::Bytes;
    std::vector<uint8_t> bytes;
    uint64_t zeros = 0;
    std::string name;    // End: the file
    std::string sameAs;  // End: the earlier file it is a second name of
    bool unreadable = false;  // End: the copy's length could not be read
  };

  void Post(Work work);
  void HashLoop();
  void HashZeros(trust::Digest& digest, uint64_t count);
  // Waits until the hashing thread has done all that was posted, and stops it.
  void Drain();
  // The first problem so far (under the lock).
  std::optional<std::string> FirstProblem();
  bool Refuse(std::string& reason);

  std::shared_ptr<const trust::Manifest> m_manifest;
  std::string m_copyPath;
  uint64_t m_position = 0;  // of the current file, passed on so far (main thread)

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Work> m_queue;           // guarded by m_mutex
  trust::ManifestCheck m_check;       // guarded by m_mutex
  // The hashing thread's own: the digest of each file hashed, for its second names.
  std::map<std::string, std::vector<uint8_t>> m_digests;
  std::thread m_hasher;
};

}  // namespace platform::linux_impl
