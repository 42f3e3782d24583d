#pragma once
// The copy watcher of a signed bundle: each file is hashed from exactly the bytes the copy
// writes (the holes between them as the zeros they read as) and compared with the signed
// list; an entry that is not listed is refused before it is created, a link always. Nothing
// unchecked is put in place: Finish() waits until every file written was compared.
//
// The hashing runs on a thread of its own, so that on a machine with two cores the check
// costs little more than the copy: SHA-256 is about as fast as copying from the page cache.
// The copy reads each piece straight into one of a few buffers lent by the check, and the
// hashing thread reads the same buffer: nothing is copied on the way, and a buffer is lent
// again only once its piece was hashed. A difference it finds stops the copy at the next
// entry (or at Finish).

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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
  std::span<char> LendBuffer() override;
  bool OnEntry(const CopiedEntry& entry, std::string& reason) override;
  bool OnBytes(uint64_t offset, const char* data, size_t size, std::string& reason) override;
  bool OnFileEnd(const CopiedEntry& entry, std::string& reason) override;
  std::optional<std::string> Finish() override;
  std::optional<std::string> Problem() override;

 private:
  static constexpr int kNoBuffer = -1;
  // One step of work for the hashing thread, in the order of the copy: a file's start, the
  // zeros of a hole, a piece of data (in a lent buffer, or copied when it came from
  // elsewhere), the zeros of a trailing hole and the file's end, each where present. A file
  // read in one piece is one step.
  struct Work {
    bool stop = false;
    bool begin = false;
    uint64_t zerosBefore = 0;
    int buffer = kNoBuffer;  // the lent buffer holding the piece
    size_t size = 0;         // of the piece in it
    std::vector<uint8_t> bytes;  // a piece that was not in a lent buffer
    uint64_t zerosAfter = 0;
    bool end = false;
    std::string name;    // end: the file
    std::string sameAs;  // end: the earlier file it is a second name of
    bool unreadable = false;  // end: the copy's length could not be read
    bool HasPiece() const { return buffer != kNoBuffer || !bytes.empty(); }
  };

  // Hands the step being gathered to the hashing thread.
  void PostPending();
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
  // The copying thread's own: the position in the current file passed on so far, the step
  // being gathered and the buffer lent to the copy now.
  uint64_t m_position = 0;
  Work m_pending;
  bool m_gathering = false;
  int m_lent = kNoBuffer;

  // The lent buffers; only their owner of the moment touches their bytes: the copy (lent),
  // the hashing thread (posted) or nobody (free).
  std::vector<std::unique_ptr<char[]>> m_buffers;

  std::mutex m_mutex;
  std::condition_variable m_work;   // the hashing thread waits for steps
  std::condition_variable m_space;  // the copy waits for room and free buffers
  std::deque<Work> m_queue;         // guarded by m_mutex
  bool m_hasherWaits = false;       // guarded by m_mutex
  std::vector<int> m_free;          // guarded by m_mutex: buffers not lent nor posted
  trust::ManifestCheck m_check;     // guarded by m_mutex
  // The hashing thread's own: the digest of each file hashed, for its second names.
  std::map<std::string, std::vector<uint8_t>> m_digests;
  std::thread m_hasher;
};

}  // namespace platform::linux_impl
