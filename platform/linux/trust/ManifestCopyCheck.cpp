#include "platform/linux/trust/ManifestCopyCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/linux/files/BundleCopy.h"  // kPieceBytes

namespace platform::linux_impl {
namespace {

// Steps waiting for the hashing thread, at most: the copy waits rather than the memory grow.
constexpr size_t kMaxQueued = 64;
// The buffers lent to the copy, each of the copy's piece: a file of up to a piece is read
// at once, and with four of them the copy reads on while the hashing thread works.
constexpr size_t kLentBuffers = 4;
constexpr size_t kBufferBytes = kPieceBytes;
// Steps waiting before the sleeping hashing thread is woken: fewer wake-ups, each a costly
// hand-over between the cores (the copy wakes it at once when it would wait for it).
constexpr size_t kWakeAt = 2;

}  // namespace

ManifestCopyCheck::ManifestCopyCheck(std::shared_ptr<const trust::Manifest> manifest, std::string copyPath)
    : m_manifest(std::move(manifest)), m_copyPath(std::move(copyPath)), m_buffers(kLentBuffers),
      m_check(*m_manifest) {
  for (size_t i = kLentBuffers; i > 0; --i) m_free.push_back(static_cast<int>(i - 1));
  m_hasher = std::thread([this] { HashLoop(); });
}

ManifestCopyCheck::~ManifestCopyCheck() { Drain(); }

void ManifestCopyCheck::Post(Work work) {
  std::unique_lock lock(m_mutex);
  if (m_queue.size() >= kMaxQueued) {
    m_work.notify_one();
    m_space.wait(lock, [this] { return m_queue.size() < kMaxQueued; });
  }
  const bool stop = work.stop;
  m_queue.push_back(std::move(work));
  if (m_hasherWaits && (stop || m_queue.size() >= kWakeAt)) m_work.notify_one();
}

void ManifestCopyCheck::PostPending() {
  Post(std::move(m_pending));
  m_pending = Work{};
  m_gathering = false;
}

void ManifestCopyCheck::HashZeros(trust::Digest& digest, uint64_t count) {
  static const std::vector<uint8_t> zeros(1 << 16, 0);
  while (count > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, zeros.size()));
    digest.Update(std::span(zeros.data(), piece));
    count -= piece;
  }
}

void ManifestCopyCheck::HashLoop() {
  trust::Digest digest(trust::DigestKind::Sha256);
  bool hashed = false;  // bytes went into `digest` since it was last finished
  // What the step just done gives back, under the next lock: its buffer and its file's result.
  int freed = kNoBuffer;
  std::optional<std::pair<std::string, std::vector<uint8_t>>> result;
  for (;;) {
    Work work;
    {
      std::unique_lock lock(m_mutex);
      if (freed != kNoBuffer) m_free.push_back(freed);
      if (result) m_check.RegularFile(result->first, result->second);
      freed = kNoBuffer;
      result.reset();
      m_space.notify_one();
      m_hasherWaits = true;
      m_work.wait(lock, [this] { return !m_queue.empty(); });
      m_hasherWaits = false;
      work = std::move(m_queue.front());
      m_queue.pop_front();
      m_space.notify_one();
    }
    if (work.stop) return;
    if (work.begin && hashed) (void)digest.Final();  // a file left unfinished: start afresh
    if (work.zerosBefore > 0) HashZeros(digest, work.zerosBefore);
    if (work.buffer != kNoBuffer) {
      const char* piece = m_buffers[static_cast<size_t>(work.buffer)].get();
      digest.Update(std::span(reinterpret_cast<const uint8_t*>(piece), work.size));
      freed = work.buffer;
    } else if (!work.bytes.empty()) {
      digest.Update(work.bytes);
    }
    if (work.zerosAfter > 0) HashZeros(digest, work.zerosAfter);
    hashed = hashed || work.zerosBefore > 0 || work.HasPiece() || work.zerosAfter > 0;
    if (!work.end) continue;
    std::vector<uint8_t> value;
    if (!work.sameAs.empty()) {
      // A second name of a file already copied and hashed: the same bytes.
      const auto earlier = m_digests.find(work.sameAs);
      if (earlier != m_digests.end()) value = earlier->second;
    } else if (!work.unreadable) {
      value = digest.Final();
      hashed = false;
    }
    m_digests[work.name] = value;
    result.emplace(std::move(work.name), std::move(value));
  }
}

void ManifestCopyCheck::Drain() {
  if (!m_hasher.joinable()) return;
  Work stop;
  stop.stop = true;
  Post(std::move(stop));
  m_hasher.join();
  // A file the copy broke off in: its piece is never hashed, and nothing is lent any more.
  std::lock_guard lock(m_mutex);
  if (m_pending.buffer != kNoBuffer) m_free.push_back(m_pending.buffer);
  if (m_lent != kNoBuffer) m_free.push_back(m_lent);
  m_pending = Work{};
  m_gathering = false;
  m_lent = kNoBuffer;
}

std::optional<std::string> ManifestCopyCheck::FirstProblem() {
  std::lock_guard lock(m_mutex);
  if (!m_check.Failed()) return std::nullopt;
  return m_check.Problems().front();
}

bool ManifestCopyCheck::Refuse(std::string& reason) {
  reason = FirstProblem().value_or("refused");
  return false;
}

std::span<char> ManifestCopyCheck::LendBuffer() {
  if (m_lent == kNoBuffer) {
    // The piece gathered last is complete now: the hashing thread may have it.
    if (m_gathering && m_pending.HasPiece()) PostPending();
    std::unique_lock lock(m_mutex);
    // Never waits for ever: the buffers not free are posted, and the hashing thread frees them.
    if (m_free.empty()) {
      m_work.notify_one();
      m_space.wait(lock, [this] { return !m_free.empty(); });
    }
    m_lent = m_free.back();
    m_free.pop_back();
  }
  auto& buffer = m_buffers[static_cast<size_t>(m_lent)];
  if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);  // only what is read is touched
  return {buffer.get(), kBufferBytes};
}

bool ManifestCopyCheck::OnEntry(const CopiedEntry& entry, std::string& reason) {
  // A difference the hashing found meanwhile stops the copy here.
  if (FirstProblem()) return Refuse(reason);
  const std::string name(entry.path);
  switch (entry.type) {
    case CopiedType::Folder:
      return true;  // folders carry no bytes; what they hold is checked
    case CopiedType::Link: {
      std::lock_guard lock(m_mutex);
      m_check.SpecialEntry(name, "symbolic link");
      break;
    }
    case CopiedType::File:
      // Nothing unlisted is even created.
      if (m_manifest->files.count(name) == 0) {
        std::lock_guard lock(m_mutex);
        m_check.RegularFile(name, {});
        break;
      }
      if (m_gathering) PostPending();
      m_position = 0;
      m_pending.begin = true;
      m_gathering = true;
      return true;
  }
  return Refuse(reason);
}

bool ManifestCopyCheck::OnBytes(uint64_t offset, const char* data, size_t size, std::string& reason) {
  if (offset < m_position) {
    reason = "the copy went back in a file";  // never, by the copy's contract
    return false;
  }
  if (m_gathering && m_pending.HasPiece()) PostPending();
  m_gathering = true;
  m_pending.zerosBefore = offset - m_position;
  const char* lent = m_lent == kNoBuffer ? nullptr : m_buffers[static_cast<size_t>(m_lent)].get();
  if (lent != nullptr && data == lent && size <= kBufferBytes) {
    // Read into the buffer lent: the hashing thread reads it there, and it is lent again
    // only once hashed.
    m_pending.buffer = m_lent;
    m_pending.size = size;
    m_lent = kNoBuffer;
  } else {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    m_pending.bytes.assign(bytes, bytes + size);
  }
  m_position = offset + size;
  return true;
}

bool ManifestCopyCheck::OnFileEnd(const CopiedEntry& entry, std::string& reason) {
  m_gathering = true;
  m_pending.end = true;
  m_pending.name = std::string(entry.path);
  m_pending.sameAs = std::string(entry.sameAs);
  if (m_pending.sameAs.empty()) {
    // The length the copy has now (a trailing hole, or a file that shrank on the dongle
    // since it was listed), read from the copy itself: what was written is what is hashed.
    // Not opened: a link or anything but a regular file in its place is told apart all the same.
    struct stat st {};
    if (::fstatat(AT_FDCWD, (m_copyPath + "/" + m_pending.name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < m_position) {
      m_pending.unreadable = true;  // compares as no digest: a difference
    } else {
      m_pending.zerosAfter = static_cast<uint64_t>(st.st_size) - m_position;
    }
  }
  PostPending();
  (void)reason;
  return true;
}

std::optional<std::string> ManifestCopyCheck::Finish() {
  Drain();
  std::lock_guard lock(m_mutex);
  m_check.Finish();
  if (!m_check.Failed()) return std::nullopt;
  return m_check.Problems().front();
}

std::optional<std::string> ManifestCopyCheck::Problem() {
  Drain();
  return FirstProblem();
}

}  // namespace platform::linux_impl
