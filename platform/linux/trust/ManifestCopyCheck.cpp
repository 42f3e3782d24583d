#include "platform/linux/trust/ManifestCopyCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {
namespace {

// Pieces waiting for the hashing thread, at most: the copy waits rather than the memory grow.
constexpr size_t kMaxQueued = 64;

}  // namespace

ManifestCopyCheck::ManifestCopyCheck(std::shared_ptr<const trust::Manifest> manifest, std::string copyPath)
    : m_manifest(std::move(manifest)), m_copyPath(std::move(copyPath)), m_check(*m_manifest) {
  m_hasher = std::thread([this] { HashLoop(); });
}

ManifestCopyCheck::~ManifestCopyCheck() { Drain(); }

void ManifestCopyCheck::Post(Work work) {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_queue.size() < kMaxQueued; });
  m_queue.push_back(std::move(work));
  m_changed.notify_all();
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
  for (;;) {
    Work work;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [this] { return !m_queue.empty(); });
      work = std::move(m_queue.front());
      m_queue.pop_front();
      m_changed.notify_all();
    }
    switch (work.kind) {
      case Work::Kind::Stop:
        return;
      case Work::Kind::Begin:
        digest = trust::Digest(trust::DigestKind::Sha256);
        break;
      case Work::Kind::Bytes:
        digest.Update(work.bytes);
        break;
      case Work::Kind::Zeros:
        HashZeros(digest, work.zeros);
        break;
      case Work::Kind::End: {
        std::vector<uint8_t> value;
        if (!work.sameAs.empty()) {
          // A second name of a file already copied and hashed: the same bytes.
          const auto earlier = m_digests.find(work.sameAs);
          if (earlier != m_digests.end()) value = earlier->second;
        } else if (!work.unreadable) {
          value = digest.Final();
        }
        m_digests[work.name] = value;
        std::lock_guard lock(m_mutex);
        m_check.RegularFile(work.name, value);
        break;
      }
    }
  }
}

void ManifestCopyCheck::Drain() {
  if (!m_hasher.joinable()) return;
  Post(Work{Work::Kind::Stop, {}, 0, {}, {}, false});
  m_hasher.join();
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
      m_position = 0;
      Post(Work{Work::Kind::Begin, {}, 0, {}, {}, false});
      return true;
  }
  return Refuse(reason);
}

bool ManifestCopyCheck::OnBytes(uint64_t offset, const char* data, size_t size, std::string& reason) {
  if (offset < m_position) {
    reason = "the copy went back in a file";  // never, by the copy's contract
    return false;
  }
  if (offset > m_position) Post(Work{Work::Kind::Zeros, {}, offset - m_position, {}, {}, false});
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  Post(Work{Work::Kind::Bytes, std::vector<uint8_t>(bytes, bytes + size), 0, {}, {}, false});
  m_position = offset + size;
  return true;
}

bool ManifestCopyCheck::OnFileEnd(const CopiedEntry& entry, std::string& reason) {
  Work end{Work::Kind::End, {}, 0, std::string(entry.path), std::string(entry.sameAs), false};
  if (end.sameAs.empty()) {
    // The length the copy has now (a trailing hole, or a file that shrank on the dongle
    // since it was listed), read from the copy itself: what was written is what is hashed.
    UniqueFd copy(::open((m_copyPath + "/" + end.name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!copy || ::fstat(copy.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < m_position) {
      end.unreadable = true;  // compares as no digest: a difference
    } else if (static_cast<uint64_t>(st.st_size) > m_position) {
      Post(Work{Work::Kind::Zeros, {}, static_cast<uint64_t>(st.st_size) - m_position, {}, {}, false});
    }
  }
  Post(std::move(end));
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
