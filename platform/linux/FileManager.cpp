#include "platform/linux/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform::linux_impl {
namespace {

bool fail(std::string& error, const std::string& path) {
  error = path + ": " + strerror(errno);
  return false;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

struct Dir {
  DIR* dir;
  explicit Dir(DIR* d) : dir(d) {}
  ~Dir() {
    if (dir) closedir(dir);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
};

std::vector<std::string> entriesOf(DIR* dir) {
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  return names;
}

// Copies the contents of one regular file; the kernel moves the data where it can.
bool copyData(int in, int out) {
  bool kernelCopy = true;
  for (;;) {
    if (kernelCopy) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
      kernelCopy = false;  // file systems that cannot: fall back to plain reads and writes
    }
    char buf[1 << 16];
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    for (ssize_t done = 0; done < r;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(r - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

bool copyTree(const std::string& src, const std::string& dst, std::string& error) {
  struct stat st{};
  if (lstat(src.c_str(), &st) != 0) return fail(error, src);
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(src.c_str(), target.data(), target.size());
    if (n < 0) return fail(error, src);
    if (static_cast<size_t>(n) >= target.size()) {
      errno = ENAMETOOLONG;
      return fail(error, src);
    }
    if (symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), dst.c_str()) != 0) return fail(error, dst);
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    // Owner access while filling it; the real mode is set once the contents are in.
    if (mkdir(dst.c_str(), 0700) != 0) return fail(error, dst);
    Dir dir(opendir(src.c_str()));
    if (!dir.dir) return fail(error, src);
    errno = 0;
    const std::vector<std::string> names = entriesOf(dir.dir);
    if (errno != 0) return fail(error, src);
    for (const std::string& name : names) {
      if (!copyTree(src + "/" + name, dst + "/" + name, error)) return false;
    }
    if (chmod(dst.c_str(), st.st_mode & 07777) != 0) return fail(error, dst);
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    Fd in(open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.fd < 0) return fail(error, src);
    Fd out(open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.fd < 0) return fail(error, dst);
    if (!copyData(in.fd, out.fd)) return fail(error, src);
    if (fchmod(out.fd, st.st_mode & 07777) != 0) return fail(error, dst);
    if (close(out.fd) != 0) {
      out.fd = -1;
      return fail(error, dst);
    }
    out.fd = -1;
    return true;
  }
  // Devices, sockets and pipes have no place in an application bundle.
  errno = EINVAL;
  return fail(error, src + " (not a file, folder or link)");
}

bool removeTree(const std::string& path, std::string& error) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return fail(error, path);
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0) return fail(error, path);
    return true;
  }
  {
    Dir dir(opendir(path.c_str()));
    if (!dir.dir) {
      // A folder we may not list, but may write: allow reading it first.
      if (errno != EACCES || chmod(path.c_str(), 0700) != 0) return fail(error, path);
      dir.dir = opendir(path.c_str());
      if (!dir.dir) return fail(error, path);
    }
    for (const std::string& name : entriesOf(dir.dir)) {
      if (!removeTree(path + "/" + name, error)) return false;
    }
  }
  if (rmdir(path.c_str()) != 0) return fail(error, path);
  return true;
}

}  // namespace

bool LinuxFileManager::fileExistsAtPath(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

bool LinuxFileManager::createDirectoryAtPath(const std::string& path, std::string& error) {
  if (path.empty()) {
    errno = ENOENT;
    return fail(error, path);
  }
  for (size_t pos = 1;; ++pos) {
    pos = path.find('/', pos);
    const std::string part = path.substr(0, pos);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0) {
      int saved = errno;
      struct stat st{};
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
  if (copyTree(src, dst, error)) return true;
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
    const std::string aside = temporaryPathIn(dst.substr(0, dst.rfind('/')), ".replaced-");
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
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (;;) {
    unsigned char random[8] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      for (auto& b : random) b = static_cast<unsigned char>(rand());
    }
    std::string name = prefix;
    for (unsigned char b : random) name += digits[b % 36];
    std::string path = folder + "/" + name;
    if (!fileExistsAtPath(path)) return path;
  }
}

}  // namespace platform::linux_impl
