#include "platform/linux/AtomicFile.h"

#include <fcntl.h>
#include <libmount/libmount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/linux/KernelMounts.h"

namespace platform::linux_impl {
namespace {

std::string osError(const std::string& what) { return what + ": " + strerror(errno); }

// write may take only part of the data, so the loop advances by what was accepted and retries
// after a signal. Empty data succeeds without a call.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Compares whole comma-separated entries, so "auto_da_alloc" is not found inside
// "noauto_da_alloc".
bool hasOption(const std::string& options, const char* wanted) {
  for (size_t pos = 0; pos <= options.size();) {
    size_t end = options.find(',', pos);
    if (end == std::string::npos) end = options.size();
    if (options.compare(pos, end - pos, wanted) == 0) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

// The :: prefix reaches the system call; without it the method would call itself.
int AtomicFileCalls::fsync(int fd) { return ::fsync(fd); }

int AtomicFileCalls::rename(const char* from, const char* to) { return ::rename(from, to); }

AtomicFileCalls& AtomicFileCalls::system() {
  static AtomicFileCalls calls;
  return calls;
}

void AtomicFileWriter::syncFolder(const std::string& folder) {
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    m_calls.fsync(dir);
    close(dir);
  }
}

void removeStaleTemporaries(const std::string& path) {
  const std::string prefix = path.substr(path.rfind('/') + 1) + ".tmp.";
  DIR* dir = opendir(parentOf(path).c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // <file>.tmp.<pid>.<random>, left by a writer that was killed before its rename; a
    // live writer's file is its own business.
    char* end = nullptr;
    const long pid = strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || *end != '.') continue;
    if (pid != getpid() && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    unlinkat(dirfd(dir), name.c_str(), 0);
  }
  closedir(dir);
}

int openUnnamedBeside(const std::string& path) {
  return open(parentOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
}

bool nameUnnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // AT_SYMLINK_FOLLOW makes the link point at the open file rather than at the /proc symlink.
  // linkat fails if the name already exists.
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool writeFileAtomically(const std::string& path, const std::string& data, std::string& error,
                         AtomicFileCalls& calls) {
  AtomicFileWriter writer(/*deferFlushWhereSafe=*/false, calls);
  return writer.replace(path, data, error);
}

// A filesystem not listed here gives false, which costs an early fsync but relies on no ordering.
bool renameOrdersData(const std::string& fstype, const std::string& options) {
  if (fstype == "tmpfs") return true;
  if (fstype != "ext4" && fstype != "ext3") return false;
  return !hasOption(options, "data=writeback") && !hasOption(options, "noauto_da_alloc");
}

AtomicFileWriter::~AtomicFileWriter() { flush(); }

bool AtomicFileWriter::renameKeepsDataOrder(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return false;
  auto known = m_ordered.find(st.st_dev);
  if (known != m_ordered.end()) return known->second;
  bool ordered = false;
  // The kernel describes the file's own mount directly; parsing the whole mount table
  // instead would cost time and memory in proportion to the table (thousands of entries on
  // some desktops), on the way to a launch.
  if (auto mount = KernelMounts::available() ? KernelMounts::mountIdOf(fd) : std::nullopt) {
    if (auto facts = KernelMounts().describe(*mount)) {
      ordered = renameOrdersData(facts->fstype, facts->fsOptions);
      m_ordered.emplace(st.st_dev, ordered);
      return ordered;
    }
  }
  if (libmnt_table* table = mnt_new_table_from_file("/proc/self/mountinfo")) {
    // The last mount of the device is the one in use (earlier ones may be covered).
    if (libmnt_fs* fs = mnt_table_find_devno(table, st.st_dev, MNT_ITER_BACKWARD)) {
      const char* type = mnt_fs_get_fstype(fs);
      const char* options = mnt_fs_get_fs_options(fs);
      ordered = renameOrdersData(type ? type : "", options ? options : "");
    }
    mnt_unref_table(table);
  }
  m_ordered.emplace(st.st_dev, ordered);
  return ordered;
}

bool AtomicFileWriter::replace(const std::string& path, const std::string& data, std::string& error) {
  std::random_device rd;
  const std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(rd());
  removeStaleTemporaries(path);
  // The data go to an unnamed file that gets a name only once it is whole, so a writer
  // killed half-way leaves nothing behind; a named one where unnamed files are unknown.
  int fd = openUnnamedBeside(path);
  const bool unnamed = fd >= 0;
  if (!unnamed) fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = osError(tmp);
    return false;
  }
  // Keep the mode of the file being replaced, so a private file stays private.
  struct stat old{};
  if (stat(path.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
  const bool deferred = m_deferWhereSafe && renameKeepsDataOrder(fd);
  if (!writeAll(fd, data.data(), data.size()) || (!deferred && m_calls.fsync(fd) != 0) ||
      (unnamed && !nameUnnamed(fd, tmp))) {
    error = osError(tmp);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  if (m_calls.rename(tmp.c_str(), path.c_str()) != 0) {
    error = osError(path);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  if (deferred) {
    m_pending.push_back({fd, parentOf(path)});
    return true;
  }
  close(fd);
  // The rename itself must reach the disk too.
  syncFolder(parentOf(path));
  return true;
}

void AtomicFileWriter::flush() {
  for (const Pending& p : m_pending) {
    m_calls.fsync(p.fd);
    close(p.fd);
  }
  // Each folder once, after all of its files.
  for (size_t i = 0; i < m_pending.size(); ++i) {
    bool seen = false;
    // Looks for the same folder earlier in the list: files in a, b, a sync a and b once each.
    for (size_t j = 0; j < i && !seen; ++j) seen = m_pending[j].folder == m_pending[i].folder;
    if (!seen) syncFolder(m_pending[i].folder);
  }
  // Clearing keeps a second flush, such as the destructor's, from closing the same descriptors
  // again.
  m_pending.clear();
}

}  // namespace platform::linux_impl
