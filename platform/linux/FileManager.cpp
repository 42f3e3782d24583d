#include "platform/linux/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace platform::linux_impl {
namespace {

constexpr size_t kTemporarySuffixLength = 8;
constexpr char kTemporaryDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Reads errno, so it must be called before anything else can change it. The constant false lets
// callers return it directly.
bool fail(std::string& error, const std::string& path) {
  error = path + ": " + strerror(errno);
  return false;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { reset(); }
  void reset(int f = -1) {
    if (fd >= 0) close(fd);
    fd = f;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A folder's entries without "." and "..", with their d_type.
bool listFolder(DIR* dir, std::vector<std::pair<std::string, unsigned char>>& entries) {
  errno = 0;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.emplace_back(e->d_name, e->d_type);
  }
  return errno == 0;
}

std::pair<std::string, std::string> splitPath(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// --- removal ------------------------------------------------------------------------------

// Opens folder `name` in `at` for removal, first making it listable and writable for its
// owner when it is not (a read-only folder from a dongle must still go away).
int openForRemoval(int at, const std::string& name) {
  int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    if (fchmodat(at, name.c_str(), 0700, 0) != 0) return -1;
    fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  struct stat st{};
  if (fd >= 0 && fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700) fchmod(fd, (st.st_mode & 07777) | 0700);
  return fd;
}

// Removes a folder tree with a fixed number of descriptors at any depth: only the folder
// being emptied is open; the way back up is "..", checked against the folder that was left.
bool removeFolderTree(const std::string& path, std::string& error) {
  const auto [parentPath, leaf] = splitPath(path);
  Fd parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return fail(error, parentPath);

  struct Level {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> folders;  // still to remove
  };
  std::vector<Level> levels;
  DirPtr current;
  auto where = [&] {
    std::string p = parentPath == "/" ? "" : parentPath;
    for (const Level& l : levels) p += "/" + l.name;
    return p;
  };
  // Enters folder `name` of `at`: removes everything in it but folders, and notes those.
  auto enter = [&](int at, const std::string& name) {
    levels.push_back(Level{name, 0, 0, {}});
    int fd = openForRemoval(at, name);
    if (fd < 0) return fail(error, where());
    current.reset(fdopendir(fd));
    if (!current) {
      close(fd);
      return fail(error, where());
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) return fail(error, where());
    levels.back().dev = st.st_dev;
    levels.back().ino = st.st_ino;
    std::vector<std::pair<std::string, unsigned char>> entries;
    if (!listFolder(current.get(), entries)) return fail(error, where());
    for (auto& [entry, type] : entries) {
      bool folder = type == DT_DIR;
      if (type == DT_UNKNOWN) {
        struct stat est{};
        if (fstatat(fd, entry.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) return fail(error, where() + "/" + entry);
        folder = S_ISDIR(est.st_mode);
      }
      if (folder) {
        levels.back().folders.push_back(std::move(entry));
      } else if (unlinkat(fd, entry.c_str(), 0) != 0) {
        return fail(error, where() + "/" + entry);
      }
    }
    return true;
  };

  if (!enter(parent.fd, leaf)) return false;
  for (;;) {
    Level& top = levels.back();
    if (!top.folders.empty()) {
      const std::string next = std::move(top.folders.back());
      top.folders.pop_back();
      if (!enter(dirfd(current.get()), next)) return false;
      continue;
    }
    if (levels.size() == 1) {
      current.reset();
      if (unlinkat(parent.fd, leaf.c_str(), AT_REMOVEDIR) != 0) return fail(error, path);
      return true;
    }
    int up = openat(dirfd(current.get()), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) return fail(error, where() + "/..");
    const Level& above = levels[levels.size() - 2];
    struct stat st{};
    if (fstat(up, &st) != 0 || st.st_dev != above.dev || st.st_ino != above.ino) {
      close(up);
      errno = ESTALE;  // moved away while being removed
      return fail(error, where());
    }
    current.reset(fdopendir(up));
    if (!current) {
      close(up);
      return fail(error, where());
    }
    const std::string child = std::move(levels.back().name);
    levels.pop_back();
    if (unlinkat(dirfd(current.get()), child.c_str(), AT_REMOVEDIR) != 0) return fail(error, where() + "/" + child);
  }
}

bool removeTree(const std::string& path, std::string& error) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return fail(error, path);
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0) return fail(error, path);
    return true;
  }
  return removeFolderTree(path, error);
}

// --- copy ---------------------------------------------------------------------------------

mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
  }
  const mode_t mask = umask(022);  // kernels before 4.7 do not show it
  umask(mask);
  return mask;
}

// One entry of the bundle, as listed before anything is copied. Entries are in pre-order:
// a folder's contents follow it.
struct Entry {
  // What the copy needs of a struct stat (a bundle can hold a hundred thousand entries).
  struct Status {
    mode_t st_mode = 0;
    nlink_t st_nlink = 0;
    dev_t st_dev = 0;
    ino_t st_ino = 0;
    off_t st_size = 0;
    blkcnt_t st_blocks = 0;
    Status& operator=(const struct stat& full) {
      st_mode = full.st_mode;
      st_nlink = full.st_nlink;
      st_dev = full.st_dev;
      st_ino = full.st_ino;
      st_size = full.st_size;
      st_blocks = full.st_blocks;
      return *this;
    }
  };
  size_t parent = 0;
  std::string name;
  Status st;
  int level = 0;
  bool inProgramFolder = false;  // directly in Contents/MacOS/
};

class BundleCopy {
 public:
  BundleCopy(std::string src, std::string dst, std::string& error)
      : m_src(std::move(src)), m_dst(std::move(dst)), m_error(error) {}

  bool Run();

 private:
  bool Scan(int fd, size_t index);  // takes `fd`
  bool CheckSpace();
  bool CopyEntries();
  bool CopyFile(const Entry& e, int srcFolder, int dstFolder);
  bool CopyRange(int in, int out, off_t from, off_t length, const std::string& what);
  bool CloseFolder();
  bool Charge(uint64_t bytes);
  std::string Relative(size_t index) const;
  std::string Source(size_t index) const { return index == 0 ? m_src : m_src + "/" + Relative(index); }
  std::string Target(size_t index) const { return index == 0 ? m_dst : m_dst + "/" + Relative(index); }
  mode_t SafeMode(mode_t mode) const { return mode & 0777 & ~(m_umask | 022); }

  std::string m_src;
  std::string m_dst;
  std::string& m_error;
  mode_t m_umask = 022;
  std::vector<Entry> m_entries;
  uint64_t m_needed = 0;  // allocated bytes of the source, each inode once
  uint64_t m_budget = 0;  // bytes the copy may write before it eats into the margin
  uint64_t m_written = 0;
  struct Open {
    size_t index;
    Fd src;
    Fd dst;
  };
  std::vector<std::unique_ptr<Open>> m_open;  // the folders from the bundle down to the current one
  std::map<std::pair<dev_t, ino_t>, size_t> m_linked;  // hard-linked files copied so far
};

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

bool BundleCopy::Run() {
  m_umask = currentUmask();
  Entry root;
  struct stat st{};
  if (lstat(m_src.c_str(), &st) != 0) return fail(m_error, m_src);
  if (S_ISLNK(st.st_mode)) {
    m_error = m_src + ": is a symbolic link; a bundle is copied only from a real folder";
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return fail(m_error, m_src);
  }
  {
    int folder = open(m_src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return fail(m_error, m_src);
    if (fstat(folder, &st) != 0) {
      close(folder);
      return fail(m_error, m_src);
    }
    root.st = st;
    m_entries.push_back(std::move(root));
    if (!Scan(folder, 0)) return false;
  }
  if (!CheckSpace()) return false;
  return CopyEntries();
}

bool BundleCopy::Scan(int fd, size_t index) {
  DirPtr dir(fdopendir(fd));
  if (!dir) {
    close(fd);
    return fail(m_error, Source(index));
  }
  std::vector<std::pair<std::string, unsigned char>> names;
  if (!listFolder(dir.get(), names)) return fail(m_error, Source(index));
  std::sort(names.begin(), names.end());
  const int level = m_entries[index].level + 1;
  const bool programFolder = m_entries[index].level == 2 && m_entries[index].name == "MacOS" &&
                             m_entries[m_entries[index].parent].name == "Contents";
  for (auto& listed : names) {
    Entry e;
    e.parent = index;
    e.name = std::move(listed.first);
    e.level = level;
    e.inProgramFolder = programFolder;
    struct stat st{};
    if (fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(m_error, Source(index) + "/" + e.name);
    }
    e.st = st;
    const bool folder = S_ISDIR(e.st.st_mode);
    m_entries.push_back(std::move(e));
    const size_t child = m_entries.size() - 1;
    if (!folder) continue;
    if (level >= kDeepestBundleLevel) {
      m_error = Source(child) + ": the bundle is deeper than " + std::to_string(kDeepestBundleLevel) +
                " folder levels and is not copied";
      return false;
    }
    int sub = openat(fd, m_entries[child].name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return fail(m_error, Source(child));
    if (!Scan(sub, child)) return false;
  }
  return true;
}

bool BundleCopy::CheckSpace() {
  std::set<std::pair<dev_t, ino_t>> counted;
  for (const Entry& e : m_entries) {
    if (S_ISREG(e.st.st_mode) && e.st.st_nlink > 1 && !counted.insert({e.st.st_dev, e.st.st_ino}).second) continue;
    m_needed += static_cast<uint64_t>(e.st.st_blocks) * 512;
  }
  const std::string folder = splitPath(m_dst).first;
  struct statvfs fs{};
  if (statvfs(folder.c_str(), &fs) != 0) return fail(m_error, folder);
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const uint64_t total = static_cast<uint64_t>(fs.f_blocks) * unit;
  // What an ordinary user may still write: the blocks kept for root do not count.
  const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * unit;
  const uint64_t margin = freeSpaceMargin(total);
  if (available < margin || available - margin < m_needed) {
    auto mib = [](uint64_t bytes) {
      char text[32];
      snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
      return std::string(text);
    };
    m_error = folder + ": " + strerror(ENOSPC) + ": the bundle needs " + mib(m_needed) + ", " + mib(available) +
              " is free and " + mib(margin) + " must stay free; nothing was copied";
    return false;
  }
  // Allocated sizes can understate what a copy writes (compressed or odd file systems on
  // the dongle), so the writing itself stops at the margin as well.
  m_budget = available - margin;
  return true;
}

bool BundleCopy::Charge(uint64_t bytes) {
  m_written += bytes;
  if (m_written <= m_budget) return true;
  errno = ENOSPC;
  return false;
}

bool BundleCopy::CloseFolder() {
  Open& top = *m_open.back();
  const Entry& e = m_entries[top.index];
  // Folders are filled with owner-only access and get their real mode once complete.
  if (fchmod(top.dst.fd, SafeMode(e.st.st_mode)) != 0) return fail(m_error, Target(top.index));
  m_open.pop_back();
  return true;
}

bool BundleCopy::CopyEntries() {
  if (mkdir(m_dst.c_str(), 0700) != 0) return fail(m_error, m_dst);
  auto root = std::make_unique<Open>();
  root->index = 0;
  root->src.reset(open(m_src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root->src.fd < 0) return fail(m_error, m_src);
  root->dst.reset(open(m_dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root->dst.fd < 0) return fail(m_error, m_dst);
  m_open.push_back(std::move(root));

  for (size_t i = 1; i < m_entries.size(); ++i) {
    const Entry& e = m_entries[i];
    while (m_open.back()->index != e.parent) {
      if (!CloseFolder()) return false;
    }
    const int srcFolder = m_open.back()->src.fd;
    const int dstFolder = m_open.back()->dst.fd;
    const char* name = e.name.c_str();
    if (!Charge(4096)) return fail(m_error, m_dst);
    if (S_ISDIR(e.st.st_mode)) {
      if (mkdirat(dstFolder, name, 0700) != 0) return fail(m_error, Target(i));
      auto next = std::make_unique<Open>();
      next->index = i;
      next->src.reset(openat(srcFolder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next->src.fd < 0) return fail(m_error, Source(i));
      next->dst.reset(openat(dstFolder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next->dst.fd < 0) return fail(m_error, Target(i));
      m_open.push_back(std::move(next));
    } else if (S_ISLNK(e.st.st_mode)) {
      std::vector<char> target(static_cast<size_t>(e.st.st_size > 0 ? e.st.st_size : 255) + 1);
      ssize_t n = readlinkat(srcFolder, name, target.data(), target.size());
      if (n < 0) return fail(m_error, Source(i));
      if (static_cast<size_t>(n) >= target.size()) {
        errno = ENAMETOOLONG;  // grew since it was listed
        return fail(m_error, Source(i));
      }
      target[static_cast<size_t>(n)] = '\0';
      if (symlinkat(target.data(), dstFolder, name) != 0) return fail(m_error, Target(i));
    } else if (S_ISREG(e.st.st_mode)) {
      if (!CopyFile(e, srcFolder, dstFolder)) return false;
    } else {
      // Devices, sockets and pipes have no place in an application bundle.
      m_error = Source(i) + ": not a file, folder or link";
      return false;
    }
  }
  while (!m_open.empty()) {
    if (!CloseFolder()) return false;
  }
  return true;
}

bool BundleCopy::CopyFile(const Entry& e, int srcFolder, int dstFolder) {
  const size_t index = static_cast<size_t>(&e - m_entries.data());
  const char* name = e.name.c_str();
  const auto key = std::make_pair(e.st.st_dev, e.st.st_ino);
  if (e.st.st_nlink > 1) {
    auto found = m_linked.find(key);
    if (found != m_linked.end()) {
      // Another name of a file already copied: link to the copy. A path too long for
      // linkat, or a file system without links, falls back to a second copy.
      if (linkat(m_open.front()->dst.fd, Relative(found->second).c_str(), dstFolder, name, 0) == 0) return true;
      if (errno != ENAMETOOLONG && errno != EMLINK && errno != EPERM && errno != EOPNOTSUPP) {
        return fail(m_error, Target(index));
      }
    }
  }
  Fd in(openat(srcFolder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.fd < 0) return fail(m_error, Source(index));
  struct stat st{};
  if (fstat(in.fd, &st) != 0) return fail(m_error, Source(index));
  if (!S_ISREG(st.st_mode)) {
    m_error = Source(index) + ": not a file, folder or link";  // swapped since it was listed
    return false;
  }
  // Opened without blocking in case a FIFO had taken its place; a file reads normally.
  fcntl(in.fd, F_SETFL, fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
  Fd out(openat(dstFolder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return fail(m_error, Target(index));

  // Only the data is copied; holes stay holes. The size listed first bounds the copy, so
  // a file that grows meanwhile cannot run on for ever.
  const off_t size = std::min(st.st_size, e.st.st_size);
  off_t end = 0;  // of the data written
  for (off_t pos = 0; pos < size;) {
    off_t data = lseek(in.fd, pos, SEEK_DATA);
    off_t hole = size;
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno != EINVAL && errno != EOPNOTSUPP) return fail(m_error, Source(index));
      data = pos;  // no hole information: all of it is data
    } else {
      hole = lseek(in.fd, data, SEEK_HOLE);
      if (hole < 0 || hole > size) hole = size;
    }
    if (data >= size) break;
    if (!CopyRange(in.fd, out.fd, data, hole - data, Source(index))) return false;
    pos = end = hole;
  }
  // A trailing hole (or a file that shrank meanwhile) still needs its length. Only then:
  // setting the size costs a journal transaction on some file systems.
  struct stat written{};
  if ((end != size || fstat(out.fd, &written) != 0 || written.st_size != size) && ftruncate(out.fd, size) != 0) {
    return fail(m_error, Target(index));
  }

  mode_t mode = e.st.st_mode & 0777;
  // A dongle's file system may show no execute bits at all (vfat mounted with showexec):
  // the bundle's programs still have to run.
  if (e.inProgramFolder && (mode & 0111) == 0) mode |= 0111;
  if (fchmod(out.fd, SafeMode(mode)) != 0) return fail(m_error, Target(index));
  const int fd = out.fd;
  out.fd = -1;
  if (close(fd) != 0) return fail(m_error, Target(index));
  if (e.st.st_nlink > 1) m_linked.emplace(key, index);
  return true;
}

bool BundleCopy::CopyRange(int in, int out, off_t from, off_t length, const std::string& what) {
  constexpr size_t kKernelChunk = size_t{1} << 24;
  off_t pos = from;
  const off_t end = from + length;
  bool kernelCopy = true;
  std::vector<char> buffer;
  while (pos < end) {
    const size_t left = static_cast<size_t>(end - pos);
    if (kernelCopy) {
      const size_t chunk = std::min(kKernelChunk, left);
      if (!Charge(chunk)) return fail(m_error, m_dst);
      loff_t a = pos;
      loff_t b = pos;
      ssize_t n = copy_file_range(in, &a, out, &b, chunk, 0);
      m_written -= chunk - static_cast<size_t>(std::max<ssize_t>(n, 0));
      if (n > 0) {
        pos += n;
        continue;
      }
      if (n == 0) return true;  // shrank meanwhile; the size is set afterwards
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT) return fail(m_error, m_dst);
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return fail(m_error, what);
      kernelCopy = false;  // file systems that cannot: plain reads and writes
      continue;
    }
    if (buffer.empty()) buffer.resize(size_t{1} << 16);
    const size_t want = std::min(buffer.size(), left);
    ssize_t r = pread(in, buffer.data(), want, pos);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(m_error, what);
    }
    if (r == 0) return true;
    if (!Charge(static_cast<uint64_t>(r))) return fail(m_error, m_dst);
    for (ssize_t done = 0; done < r;) {
      ssize_t w = pwrite(out, buffer.data() + done, static_cast<size_t>(r - done), pos + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail(m_error, m_dst);
      }
      done += w;
    }
    pos += r;
  }
  return true;
}

bool isTemporaryName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kTemporarySuffixLength || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

}  // namespace

uint64_t freeSpaceMargin(uint64_t fileSystemBytes) {
  return std::min<uint64_t>(fileSystemBytes / 20, uint64_t{1} << 30);
}

bool LinuxFileManager::fileExistsAtPath(const std::string& path) {
  struct stat st{};
  // lstat does not follow a link, so a dangling one counts as existing. Any failure, a denied
  // folder included, counts as absent.
  return lstat(path.c_str(), &st) == 0;
}

bool LinuxFileManager::createDirectoryAtPath(const std::string& path, std::string& error) {
  if (path.empty()) {
    errno = ENOENT;
    return fail(error, path);
  }
  // Makes each level in turn: "/a/b" gives "/a", then "/a/b". Starting the search at 1 passes over
  // a leading slash.
  for (size_t pos = 1;; ++pos) {
    pos = path.find('/', pos);
    const std::string part = path.substr(0, pos);
    // The umask limits this further; the group and others never get to write.
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0) {
      int saved = errno;
      struct stat st{};
      // A level that exists is fine if it is a folder or a link to one, since stat follows links;
      // anything else is reported as ENOTDIR.
      if (saved != EEXIST || stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = saved == EEXIST ? ENOTDIR : saved;
        return fail(error, part);
      }
    }
    if (pos == std::string::npos) return true;
  }
}

bool LinuxFileManager::removeItemAtPath(const std::string& path, std::string& error) {
  return removeTree(path, error);
}

bool LinuxFileManager::copyItemAtPath(const std::string& src, const std::string& dst, std::string& error) {
  if (fileExistsAtPath(dst)) {
    errno = EEXIST;
    return fail(error, dst);
  }
  if (BundleCopy(src, dst, error).Run()) return true;
  // Leave nothing half-copied behind.
  std::string ignored;
  if (fileExistsAtPath(dst)) removeTree(dst, ignored);
  return false;
}

bool LinuxFileManager::replaceItemAtPath(const std::string& dst, const std::string& src, std::string& error) {
  if (!fileExistsAtPath(dst)) {
    if (rename(src.c_str(), dst.c_str()) != 0) return fail(error, dst);
    return true;
  }
  // Swap the two in one step: the old tree is now at src and is removed afterwards.
  if (renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return fail(error, dst);
    // File systems without the exchange: move the old tree aside, then the new one in.
    const std::string aside = temporaryPathIn(dst.substr(0, dst.rfind('/')), kReplacedPrefix);
    if (rename(dst.c_str(), aside.c_str()) != 0) return fail(error, dst);
    if (rename(src.c_str(), dst.c_str()) != 0) {
      int saved = errno;
      rename(aside.c_str(), dst.c_str());
      errno = saved;
      return fail(error, dst);
    }
    std::string ignored;
    removeTree(aside, ignored);
    return true;
  }
  std::string ignored;
  removeTree(src, ignored);
  return true;
}

std::string LinuxFileManager::temporaryPathIn(const std::string& folder, const std::string& prefix) {
  for (;;) {
    unsigned char random[kTemporarySuffixLength] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      for (auto& b : random) b = static_cast<unsigned char>(rand());
    }
    std::string name = prefix;
    for (unsigned char b : random) name += kTemporaryDigits[b % 36];
    std::string path = folder + "/" + name;
    if (!fileExistsAtPath(path)) return path;
  }
}

bool LinuxFileManager::removeTemporaryItemsIn(const std::string& folder, const std::string& prefix,
                                              std::string& error) {
  std::vector<std::pair<std::string, unsigned char>> entries;
  {
    DirPtr dir(opendir(folder.c_str()));
    if (!dir) {
      if (errno == ENOENT) return true;
      return fail(error, folder);
    }
    if (!listFolder(dir.get(), entries)) return fail(error, folder);
  }
  bool ok = true;
  for (const auto& entry : entries) {
    if (!isTemporaryName(entry.first, prefix)) continue;
    std::string failure;
    if (!removeTree(folder + "/" + entry.first, failure) && ok) {
      error = failure;
      ok = false;
    }
  }
  return ok;
}

}  // namespace platform::linux_impl
