#include "platform/linux/base/RemoveTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/PathNames.h"
#include "platform/linux/base/FolderListing.h"
#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {
namespace {

// Opens folder `name` in `at` for removal, first making it listable and writable for its
// owner when it is not.
UniqueFd openForRemoval(int at, const std::string& name) {
  UniqueFd fd(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == EACCES) {
    if (fchmodat(at, name.c_str(), 0700, 0) != 0) return fd;
    fd.reset(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat st{};
  if (fd && fstat(fd.get(), &st) == 0 && (st.st_mode & 0700) != 0700) fchmod(fd.get(), (st.st_mode & 07777) | 0700);
  return fd;
}

// Removes a folder tree depth first. Only the folder being emptied is open; the way back
// up is "..", checked against the folder that was left, so a tree moved away meanwhile is
// not followed out of.
class TreeRemoval {
 public:
  TreeRemoval(const std::string& path, std::string& error) : m_path(path), m_error(error) {}
  bool Run();

 private:
  struct Level {
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
    std::vector<std::string> folders;  // still to remove
  };

  bool Enter(int at, const std::string& name);
  bool Leave();
  bool Fail(const std::string& what) {
    m_error = what + ": " + strerror(errno);
    return false;
  }
  std::string Where() const;

  const std::string& m_path;
  std::string& m_error;
  std::string m_parentPath;
  std::vector<Level> m_levels;
  UniqueDir m_current;
};

std::string TreeRemoval::Where() const {
  std::string p = m_parentPath == "/" ? "" : m_parentPath;
  for (const Level& l : m_levels) p += "/" + l.name;
  return p;
}

bool TreeRemoval::Run() {
  const PathParts parts = splitPath(m_path);
  m_parentPath = parts.folder;
  UniqueFd parent(open(m_parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return Fail(m_parentPath);
  if (!Enter(parent.get(), parts.name)) return false;
  for (;;) {
    Level& top = m_levels.back();
    if (!top.folders.empty()) {
      const std::string next = std::move(top.folders.back());
      top.folders.pop_back();
      if (!Enter(dirfd(m_current.get()), next)) return false;
    } else if (m_levels.size() > 1) {
      if (!Leave()) return false;
    } else {
      m_current.reset();
      if (unlinkat(parent.get(), parts.name.c_str(), AT_REMOVEDIR) != 0) return Fail(m_path);
      return true;
    }
  }
}

// Enters folder `name` of `at`: removes everything in it but folders, and notes those.
bool TreeRemoval::Enter(int at, const std::string& name) {
  m_levels.push_back(Level{name, 0, 0, {}});
  UniqueFd fd = openForRemoval(at, name);
  if (!fd) return Fail(Where());
  const int folder = fd.get();
  m_current.reset(fdopendir(folder));
  if (!m_current) return Fail(Where());
  fd.release();  // the listing owns it now
  struct stat st{};
  if (fstat(folder, &st) != 0) return Fail(Where());
  m_levels.back().dev = st.st_dev;
  m_levels.back().ino = st.st_ino;
  std::vector<FolderEntry> entries;
  if (!listFolder(m_current.get(), entries)) return Fail(Where());
  for (auto& [entry, type] : entries) {
    bool isFolder = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat est{};
      if (fstatat(folder, entry.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) return Fail(Where() + "/" + entry);
      isFolder = S_ISDIR(est.st_mode);
    }
    if (isFolder) {
      m_levels.back().folders.push_back(std::move(entry));
    } else if (unlinkat(folder, entry.c_str(), 0) != 0) {
      return Fail(Where() + "/" + entry);
    }
  }
  return true;
}

// Goes back up to the folder above the current one, which must be the one that was left,
// and removes the now empty current one.
bool TreeRemoval::Leave() {
  UniqueFd up(openat(dirfd(m_current.get()), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!up) return Fail(Where() + "/..");
  const Level& above = m_levels[m_levels.size() - 2];
  struct stat st{};
  if (fstat(up.get(), &st) != 0 || st.st_dev != above.dev || st.st_ino != above.ino) {
    errno = ESTALE;  // moved away while being removed
    return Fail(Where());
  }
  m_current.reset(fdopendir(up.get()));
  if (!m_current) return Fail(Where());
  up.release();
  const std::string child = std::move(m_levels.back().name);
  m_levels.pop_back();
  if (unlinkat(dirfd(m_current.get()), child.c_str(), AT_REMOVEDIR) != 0) return Fail(Where() + "/" + child);
  return true;
}

}  // namespace

bool removeTree(const std::string& path, std::string& error) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) {
    error = path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlink(path.c_str()) != 0) {
      error = path + ": " + strerror(errno);
      return false;
    }
    return true;
  }
  return TreeRemoval(path, error).Run();
}

}  // namespace platform::linux_impl
