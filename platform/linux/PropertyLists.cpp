#include "platform/linux/PropertyLists.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>

#include "platform/archive/PropertyList.h"

namespace platform::linux_impl {
namespace {

std::string osError(const std::string& what) { return what + ": " + strerror(errno); }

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

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path, std::string& error) {
  // Non-blocking, so a FIFO put where a file belongs cannot stall the reader.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = osError(path);
    return std::nullopt;
  }
  // Only regular files: a link to /dev/zero or a pipe would never end.
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    error = path + ": not a regular file";
    close(fd);
    return std::nullopt;
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = osError(path);
      close(fd);
      return std::nullopt;
    }
    if (r == 0) break;
    if (data.size() + static_cast<size_t>(r) > kMaxWholeFileSize) {
      errno = EFBIG;
      error = osError(path);
      close(fd);
      return std::nullopt;
    }
    data.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  return data;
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
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool writeFileAtomically(const std::string& path, const std::string& data, std::string& error) {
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
  if (!writeAll(fd, data.data(), data.size()) || fsync(fd) != 0 || (unnamed && !nameUnnamed(fd, tmp))) {
    error = osError(tmp);
    close(fd);
    unlink(tmp.c_str());
    return false;
  }
  if (close(fd) != 0) {
    error = osError(tmp);
    unlink(tmp.c_str());
    return false;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    error = osError(path);
    unlink(tmp.c_str());
    return false;
  }
  // The rename itself must reach the disk too.
  int dir = open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

PlistPtr parsePropertyList(const std::string& bytes) {
  // Through the bounded parser: a few hundred bytes of shared binary objects would
  // otherwise expand into gigabytes of nodes, and deep nesting overflows libplist's stack.
  std::string error;
  archive::PlistPtr root = archive::ParsePropertyList(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), error);
  return PlistPtr(root.release());
}

PlistPtr readDictionaryFile(const std::string& path) {
  std::string error;
  auto bytes = readWholeFile(path, error);
  if (!bytes) return nullptr;
  PlistPtr root = parsePropertyList(*bytes);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return nullptr;
  return root;
}

std::optional<PropertyValue> toPropertyValue(plist_t node) {
  // Each case builds the optional in place (GCC's uninitialised-use warning misfires on
  // converting a temporary variant under the sanitizers).
  if (!node) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return std::optional<PropertyValue>(std::in_place, std::in_place_type<bool>, b != 0);
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      // libplist stores every integer as 64 bits; negative numbers come back two's
      // complement.
      return std::optional<PropertyValue>(std::in_place, std::in_place_type<int64_t>, static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return std::optional<PropertyValue>(std::in_place, std::in_place_type<double>, d);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      // libplist keeps a NUL byte read from the file inside the string (and aborts when such
      // a string is copied out); no text of ours can hold one.
      if (s == nullptr || std::memchr(s, '\0', length) != nullptr) return std::nullopt;
      return std::optional<PropertyValue>(std::in_place, std::in_place_type<std::string>, s, length);
    }
    default:
      return std::nullopt;
  }
}

plist_t newPlistNode(const PropertyValue& value) {
  return std::visit(
      [](const auto& v) -> plist_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return plist_new_bool(v ? 1 : 0);
        else if constexpr (std::is_same_v<T, int64_t>) return plist_new_uint(static_cast<uint64_t>(v));
        else if constexpr (std::is_same_v<T, double>) return plist_new_real(v);
        else return plist_new_string(v.c_str());
      },
      value);
}

std::string toXml(plist_t node) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  std::string text = xml ? std::string(xml, length) : std::string();
  plist_to_xml_free(xml);
  return text;
}

std::optional<std::string> stringInDictionaryFile(const std::string& path, const std::string& key) {
  PlistPtr root = readDictionaryFile(path);
  if (!root) return std::nullopt;
  plist_t item = plist_dict_get_item(root.get(), key.c_str());
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  auto value = toPropertyValue(item);
  if (!value) return std::nullopt;
  return std::get<std::string>(*value);
}

bool LinuxPropertyListWriter::writeToFile(const PropertyDictionary& dict, const std::string& path) {
  PlistPtr root(plist_new_dict());
  for (const auto& [key, value] : dict) plist_dict_set_item(root.get(), key.c_str(), newPlistNode(value));
  std::string error;
  return writeFileAtomically(path, toXml(root.get()), error);
}

}  // namespace platform::linux_impl
