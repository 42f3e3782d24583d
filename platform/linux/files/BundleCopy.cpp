#include "platform/linux/files/BundleCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "platform/PathNames.h"
#include "platform/linux/base/FolderListing.h"
#include "platform/linux/base/OpenBeneath.h"

namespace platform::linux_impl {

BundleCopy::Entry::Status& BundleCopy::Entry::Status::operator=(const struct stat& full) {
  st_mode = full.st_mode;
  st_nlink = full.st_nlink;
  st_dev = full.st_dev;
  st_ino = full.st_ino;
  st_size = full.st_size;
  st_blocks = full.st_blocks;
  return *this;
}

bool BundleCopy::Fail(const std::string& what) {
  m_error = what + ": " + DescribeBeneathError(errno);
  return false;
}

UniqueFd BundleCopy::OpenSource(int flags) const {
  if (m_volume) return openOnVolume(*m_volume, m_src, static_cast<uint64_t>(flags | O_NOFOLLOW));
  return UniqueFd(open(m_src.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
}

std::string BundleCopy::Relative(size_t index) const {
  std::vector<const std::string*> names;
  for (size_t i = index; i != 0; i = m_entries[i].parent) names.push_back(&m_entries[i].name);
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += **it;
  }
  return path;
}

bool BundleCopy::Told(size_t index, CopiedType type, bool atEnd, std::string_view linkTarget,
                      std::string_view sameAs) {
  if (!m_observer) return true;
  const std::string path = Relative(index);
  CopiedEntry entry{path, type, static_cast<uint64_t>(m_entries[index].st.st_size), linkTarget, sameAs};
  std::string reason;
  const bool ok = atEnd ? m_observer->OnFileEnd(entry, reason) : m_observer->OnEntry(entry, reason);
  if (!ok) m_error = Source(index) + ": " + (reason.empty() ? "refused" : reason);
  return ok;
}

bool BundleCopy::Run() {
  m_policy = CopyPolicy(currentUmask());
  struct stat st{};
  const UniqueFd itself = OpenSource(O_PATH);
  if (!itself || fstat(itself.get(), &st) != 0) return Fail(m_src);
  if (S_ISLNK(st.st_mode)) {
    m_error = m_src + ": is a symbolic link; a bundle is copied only from a real folder";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return Fail(m_src);
  }
  UniqueFd folder = OpenSource(O_RDONLY | O_DIRECTORY);
  if (!folder) return Fail(m_src);
  if (fstat(folder.get(), &st) != 0) return Fail(m_src);
  Entry root;
  root.st = st;
  m_entries.push_back(std::move(root));
  if (!Scan(std::move(folder), 0)) return false;
  if (!CheckSpace()) return false;
  if (m_observer) m_observer->OnStart(m_totalBytes);
  return CopyEntries();
}

bool BundleCopy::Scan(UniqueFd folder, size_t index) {
  const int fd = folder.get();
  UniqueDir dir(fdopendir(fd));
  if (!dir) return Fail(Source(index));
  folder.release();  // the listing owns it now
  std::vector<FolderEntry> names;
  if (!listFolder(dir.get(), names)) return Fail(Source(index));
  std::sort(names.begin(), names.end());
  const Entry& self = m_entries[index];
  const int level = self.level + 1;
  const bool programFolder = CopyPolicy::IsProgramFolder(self.level, self.name, m_entries[self.parent].name);
  for (auto& listed : names) {
    Entry e;
    e.parent = index;
    e.name = std::move(listed.first);
    e.level = level;
    e.inProgramFolder = programFolder;
    struct stat st{};
    if (fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(Source(index) + "/" + e.name);
    e.st = st;
    const bool isFolder = S_ISDIR(e.st.st_mode);
    m_entries.push_back(std::move(e));
    const size_t child = m_entries.size() - 1;
    if (!isFolder) continue;
    if (level >= kDeepestBundleLevel) {
      m_error = Source(child) + ": the bundle is deeper than " + std::to_string(kDeepestBundleLevel) +
                " folder levels and is not copied";
      return false;
    }
    UniqueFd sub(openat(fd, m_entries[child].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return Fail(Source(child));
    if (!Scan(std::move(sub), child)) return false;
  }
  return true;
}

bool BundleCopy::CheckSpace() {
  uint64_t needed = 0;  // allocated bytes of the source, each inode once
  uint64_t inodes = 0;  // the copy's own folder included
  std::set<std::pair<dev_t, ino_t>> counted;
  for (const Entry& e : m_entries) {
    if (S_ISREG(e.st.st_mode) && e.st.st_nlink > 1 && !counted.insert({e.st.st_dev, e.st.st_ino}).second) continue;
    needed += static_cast<uint64_t>(e.st.st_blocks) * 512;
    ++inodes;
    if (S_ISREG(e.st.st_mode)) m_totalBytes += static_cast<uint64_t>(e.st.st_size);
  }
  return m_budget.Reserve(parentFolder(m_dst), needed, inodes, m_error);
}

bool BundleCopy::CloseFolder() {
  Open& top = *m_open.back();
  // Folders are filled with owner-only access and get their real mode once complete.
  if (fchmod(top.dst.get(), m_policy.FolderMode(m_entries[top.index].st.st_mode)) != 0) {
    return Fail(Target(top.index));
  }
  m_open.pop_back();
  return true;
}

bool BundleCopy::CopyEntries() {
  if (mkdir(m_dst.c_str(), 0700) != 0) return Fail(m_dst);
  auto root = std::make_unique<Open>();
  root->index = 0;
  root->src = OpenSource(O_RDONLY | O_DIRECTORY);
  if (!root->src) return Fail(m_src);
  root->dst.reset(open(m_dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root->dst) return Fail(m_dst);
  m_open.push_back(std::move(root));

  for (size_t i = 1; i < m_entries.size(); ++i) {
    while (m_open.back()->index != m_entries[i].parent) {
      if (!CloseFolder()) return false;
    }
    if (!CopyEntry(i)) return false;
  }
  while (!m_open.empty()) {
    if (!CloseFolder()) return false;
  }
  return true;
}

bool BundleCopy::CopyEntry(size_t index) {
  const Entry& e = m_entries[index];
  const int srcFolder = m_open.back()->src.get();
  const int dstFolder = m_open.back()->dst.get();
  if (!m_budget.Charge(4096)) return Fail(m_dst);
  if (S_ISDIR(e.st.st_mode)) {
    if (!Told(index, CopiedType::Folder, false)) return false;
    if (mkdirat(dstFolder, e.name.c_str(), 0700) != 0) return Fail(Target(index));
    auto next = std::make_unique<Open>();
    next->index = index;
    next->src.reset(openat(srcFolder, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next->src) return Fail(Source(index));
    next->dst.reset(openat(dstFolder, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next->dst) return Fail(Target(index));
    m_open.push_back(std::move(next));
    return true;
  }
  if (S_ISLNK(e.st.st_mode)) return CopyLink(index, srcFolder, dstFolder);
  if (S_ISREG(e.st.st_mode)) return CopyFile(index, srcFolder, dstFolder);
  m_error = Source(index) + ": " + CopyPolicy::kRefusedType;
  return false;
}

bool BundleCopy::CopyLink(size_t index, int srcFolder, int dstFolder) {
  const Entry& e = m_entries[index];
  std::vector<char> target(static_cast<size_t>(e.st.st_size > 0 ? e.st.st_size : 255) + 1);
  ssize_t n = readlinkat(srcFolder, e.name.c_str(), target.data(), target.size());
  if (n < 0) return Fail(Source(index));
  if (static_cast<size_t>(n) >= target.size()) {
    errno = ENAMETOOLONG;  // grew since it was listed
    return Fail(Source(index));
  }
  target[static_cast<size_t>(n)] = '\0';
  if (!Told(index, CopiedType::Link, false, std::string_view(target.data(), static_cast<size_t>(n)))) return false;
  if (symlinkat(target.data(), dstFolder, e.name.c_str()) != 0) return Fail(Target(index));
  return true;
}

bool BundleCopy::CopyFile(size_t index, int srcFolder, int dstFolder) {
  const Entry& e = m_entries[index];
  const char* name = e.name.c_str();
  if (!Told(index, CopiedType::File, false)) return false;
  const auto key = std::make_pair(e.st.st_dev, e.st.st_ino);
  if (e.st.st_nlink > 1) {
    auto found = m_linked.find(key);
    if (found != m_linked.end()) {
      // Another name of a file already copied: link to the copy. A path too long for
      // linkat, or a file system without links, falls back to a second copy.
      const std::string earlier = Relative(found->second);
      if (linkat(m_open.front()->dst.get(), earlier.c_str(), dstFolder, name, 0) == 0) {
        return Told(index, CopiedType::File, true, {}, earlier);
      }
      if (errno != ENAMETOOLONG && errno != EMLINK && errno != EPERM && errno != EOPNOTSUPP) {
        return Fail(Target(index));
      }
    }
  }
  UniqueFd in(openat(srcFolder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in) return Fail(Source(index));
  struct stat st{};
  if (fstat(in.get(), &st) != 0) return Fail(Source(index));
  if (!S_ISREG(st.st_mode)) {
    m_error = Source(index) + ": " + CopyPolicy::kRefusedType;  // swapped since it was listed
    return false;
  }
  // Opened without blocking in case a FIFO had taken its place; a file reads normally.
  fcntl(in.get(), F_SETFL, fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  UniqueFd out(openat(dstFolder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return Fail(Target(index));
  // The size listed first bounds the copy, so a file that grows meanwhile cannot run on for
  // ever.
  const off_t size = std::min(st.st_size, e.st.st_size);
  m_fileStart = m_doneBytes;
  if (!CopyData(index, in.get(), out.get(), size)) return false;
  if (m_observer) {
    m_doneBytes = m_fileStart + static_cast<uint64_t>(size);
    m_observer->OnProgress(std::min(m_doneBytes, m_totalBytes), m_totalBytes);
    if (!Told(index, CopiedType::File, true)) return false;
  }
  if (fchmod(out.get(), m_policy.FileMode(e.st.st_mode, e.inProgramFolder)) != 0) return Fail(Target(index));
  if (out.close() != 0) return Fail(Target(index));
  if (e.st.st_nlink > 1) m_linked.emplace(key, index);
  return true;
}

// Only the data is copied; holes stay holes.
bool BundleCopy::CopyData(size_t index, int in, int out, off_t size) {
  off_t end = 0;  // of the data written
  for (off_t pos = 0; pos < size;) {
    off_t data = lseek(in, pos, SEEK_DATA);
    off_t hole = size;
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno != EINVAL && errno != EOPNOTSUPP) return Fail(Source(index));
      data = pos;  // no hole information: all of it is data
    } else {
      hole = lseek(in, data, SEEK_HOLE);
      if (hole < 0 || hole > size) hole = size;
    }
    if (data >= size) break;
    if (!CopyRange(in, out, data, hole - data, Source(index))) return false;
    pos = end = hole;
  }
  // A trailing hole (or a file that shrank meanwhile) still needs its length. Only then:
  // setting the size costs a journal transaction on some file systems.
  struct stat written{};
  if ((end != size || fstat(out, &written) != 0 || written.st_size != size) && ftruncate(out, size) != 0) {
    return Fail(Target(index));
  }
  return true;
}

bool BundleCopy::CopyRange(int in, int out, off_t from, off_t length, const std::string& what) {
  constexpr size_t kKernelChunk = size_t{1} << 24;
  off_t pos = from;
  const off_t end = from + length;
  // A watcher of the bytes must see them: then they pass through this process.
  const bool passBytes = m_observer && m_observer->WantsBytes();
  bool kernelCopy = !passBytes;
  auto progressed = [&](uint64_t bytes) {
    m_doneBytes += bytes;
    if (m_observer) m_observer->OnProgress(std::min(m_doneBytes, m_totalBytes), m_totalBytes);
  };
  while (pos < end) {
    const size_t left = static_cast<size_t>(end - pos);
    if (kernelCopy) {
      const size_t chunk = std::min(kKernelChunk, left);
      if (!m_budget.Charge(chunk)) return Fail(m_dst);
      loff_t a = pos;
      loff_t b = pos;
      ssize_t n = copy_file_range(in, &a, out, &b, chunk, 0);
      m_budget.Refund(chunk - static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0) {
        pos += n;
        progressed(static_cast<uint64_t>(n));
        continue;
      }
      if (n == 0) return true;  // shrank meanwhile; the size is set afterwards
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) return Fail(m_dst);
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return Fail(what);
      kernelCopy = false;  // file systems that cannot: plain reads and writes
      continue;
    }
    // Large pieces: a few system calls per file, and one hand-over per piece to a watcher.
    std::span<char> piece = passBytes ? m_observer->LendBuffer() : std::span<char>();
    if (piece.empty()) {
      if (!m_buffer) m_buffer = std::make_unique_for_overwrite<char[]>(kPieceBytes);  // only what is read is touched
      piece = std::span<char>(m_buffer.get(), kPieceBytes);
    }
    const size_t want = std::min(piece.size(), left);
    ssize_t r = pread(in, piece.data(), want, pos);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(what);
    }
    if (r == 0) return true;
    if (!m_budget.Charge(static_cast<uint64_t>(r))) return Fail(m_dst);
    for (ssize_t done = 0; done < r;) {
      ssize_t w = pwrite(out, piece.data() + done, static_cast<size_t>(r - done), pos + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(m_dst);
      }
      done += w;
    }
    if (passBytes) {
      std::string reason;
      if (!m_observer->OnBytes(static_cast<uint64_t>(pos), piece.data(), static_cast<size_t>(r), reason)) {
        m_error = what + ": " + (reason.empty() ? "refused" : reason);
        return false;
      }
    }
    pos += r;
    progressed(static_cast<uint64_t>(r));
  }
  return true;
}

}  // namespace platform::linux_impl
