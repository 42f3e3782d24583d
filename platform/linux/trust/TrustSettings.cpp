/*
 * Finds the settings folder, checks it and collects the trusted and revoked keys in it. OpenFolder
 * resolves the path and OpenSettingsFolder then walks it from the root, checking each folder; the
 * key folders and files are opened relative to the descriptor this yields. A missing folder gives
 * no keys and no complaint, while other failures go into `unsafe`. ReadTrustSettings puts the
 * administrator's folder on top of one chosen by the environment. ReadKeyFolder shares the key
 * reading but skips the ownership rule.
 */
#include "platform/linux/trust/TrustSettings.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/base/FolderListing.h"
#include "platform/linux/trust/TrustFiles.h"

#ifndef DM_SETTINGS_DIR
#define DM_SETTINGS_DIR "/etc/dongle-monitor"
#endif

namespace platform::linux_impl {
namespace {

constexpr const char* kTrustedFolder = "trusted-keys.d";
constexpr const char* kRevokedFolder = "revoked-keys.d";
constexpr const char* kFeatureSet = "FeatureSet.dat";

// The root already ends in a slash, so "/" and "etc" give "/etc", not "//etc".
std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Opens the folder at the absolute, resolved `path`, checking it and every folder above it
// against the rule. Missing: an invalid descriptor with `error` empty.
UniqueFd OpenSettingsFolder(const std::string& path, bool administrator, std::string& error) {
  // Each folder is opened relative to the one just checked, so a checked folder cannot be swapped
  // for another before the next step.
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string shown = "/";
  size_t start = 1;
  for (;;) {
    struct stat st {};
    if (!current || ::fstat(current.get(), &st) != 0) {
      error = shown + ": " + std::strerror(errno);
      return UniqueFd();
    }
    if (administrator) {
      // The folders above may be sticky like /tmp; the folder itself may not.
      const bool last = start > path.size();
      if (auto breach = AdministratorRuleBreach(st, !last)) {
        error = shown + ": " + *breach;
        return UniqueFd();
      }
    }
    if (start > path.size()) return current;
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    // For the path "/" the only part is empty: `start` becomes 2 and the root is checked again,
    // now as the last folder, where being sticky is no excuse.
    if (part.empty()) continue;
    shown = Join(shown, part);
    // The path was resolved beforehand, so a link met here appeared since then and is refused.
    UniqueFd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!next) {
      if (errno == ENOENT) return UniqueFd();
      error = shown + ": " + (errno == ELOOP || errno == ENOTDIR ? "not a folder" : std::strerror(errno));
      return UniqueFd();
    }
    current = std::move(next);
  }
}

// The names of `dirFd` that end in ".pub" (hidden ones aside), sorted.
bool KeyFileNames(int dirFd, std::vector<std::string>& names, const std::string& shown,
                  std::string& error) {
  // The listing owns a second descriptor of the folder.
  UniqueFd copy(::dup(dirFd));
  // On success the stream owns the duplicate and closes it; without the release it would be closed
  // twice.
  UniqueDir dir(copy ? ::fdopendir(copy.get()) : nullptr);
  if (dir) copy.release();
  std::vector<FolderEntry> entries;
  if (!dir || !listFolder(dir.get(), entries)) {
    error = shown + ": " + std::strerror(errno);
    return false;
  }
  for (auto& [name, type] : entries) {
    // Takes "release.pub" but not ".release.pub" or "release.pub.bak". The entry's type is not
    // looked at here: ReadSmallFile refuses whatever is not a regular file.
    if (name.size() > 4 && name[0] != '.' && name.ends_with(".pub")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return true;
}

// Reads every key file of the open folder `dirFd` (shown as `shown`).
bool ReadKeyFiles(int dirFd, const std::string& shown, bool administrator,
                  std::vector<trust::KeyEntry>& keys, std::string& error) {
  std::vector<std::string> names;
  if (!KeyFileNames(dirFd, names, shown, error)) return false;
  for (const auto& file : names) {
    const std::string path = Join(shown, file);
    ReadResult read = ReadSmallFile(dirFd, file, path, trust::kMaxKeyFileBytes, administrator);
    if (read.status == ReadStatus::Missing) continue;  // removed while we read
    // One bad key file fails the whole folder. Skipping it could silently lose a withdrawn key.
    // Keys read before it stay in `keys`.
    if (read.status == ReadStatus::Failed) {
      error = read.error;
      return false;
    }
    std::string why;
    auto key = trust::ParsePublicKey(read.bytes, why);
    if (!key) {
      error = path + ": not a public key: " + why;
      return false;
    }
    keys.push_back({path, std::move(*key)});
  }
  return true;
}

// Reads the key folder `name` of `parentFd`. A missing folder holds no keys.
bool ReadKeys(int parentFd, const std::string& parentPath, const char* name, bool administrator,
              std::vector<trust::KeyEntry>& keys, std::string& error) {
  const std::string shown = Join(parentPath, name);
  UniqueFd dir(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!dir) {
    if (errno == ENOENT) return true;
    error = shown + ": " + (errno == ELOOP || errno == ENOTDIR ? "not a folder" : std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) {
    error = shown + ": " + std::strerror(errno);
    return false;
  }
  if (administrator) {
    // Sticky folders get no allowance here, unlike those above the settings folder.
    if (auto breach = AdministratorRuleBreach(st)) {
      error = shown + ": " + *breach;
      return false;
    }
  }
  return ReadKeyFiles(dir.get(), shown, administrator, keys, error);
}

}  // namespace

SettingsFolder AdministratorSettingsFolder() {
  const char* setting = std::getenv(kSettingsEnvironment);
  // A variable that is set but empty counts as not set.
  if (setting != nullptr && *setting != '\0') return {setting, true};
  return {DM_SETTINGS_DIR, false};
}

namespace {

// Opens the settings folder (resolved, checked). Missing: invalid with `unsafe` unset.
UniqueFd OpenFolder(const SettingsFolder& folder, std::string& resolved,
                   std::optional<std::string>& unsafe) {
  // A relative path is a breach, not a missing folder: its meaning would depend on the working
  // directory.
  if (folder.path.empty() || folder.path[0] != '/') {
    unsafe = folder.path + ": not an absolute path";
    return UniqueFd();
  }
  char real[PATH_MAX];
  // Resolves links first, since the walk that follows accepts none. A path that does not exist
  // leaves `unsafe` unset, which callers read as no settings.
  if (::realpath(folder.path.c_str(), real) == nullptr) {
    if (errno != ENOENT) unsafe = folder.path + ": " + std::strerror(errno);
    return UniqueFd();
  }
  resolved = real;
  std::string error;
  UniqueFd fd = OpenSettingsFolder(resolved, true, error);
  // An invalid descriptor with an empty error means that the folder vanished after it was
  // resolved; that counts as missing too.
  if (!error.empty()) unsafe = error;
  return fd;
}

}  // namespace

namespace {

platform::TrustSettings ReadOneFolder(const SettingsFolder& folder) {
  platform::TrustSettings settings;
  settings.folder = folder.path;
  settings.fromEnvironment = folder.fromEnvironment;
  std::string resolved;
  UniqueFd dir = OpenFolder(folder, resolved, settings.unsafe);
  if (!dir) return settings;
  std::string error;
  // Once the trusted keys fail, the revoked ones are not read; `unsafe` is then set, and the keys
  // may be incomplete.
  if (!ReadKeys(dir.get(), folder.path, kTrustedFolder, true, settings.keys.trusted, error) ||
      !ReadKeys(dir.get(), folder.path, kRevokedFolder, true, settings.keys.revoked, error)) {
    settings.unsafe = error;
  }
  return settings;
}

}  // namespace

platform::TrustSettings ReadTrustSettings(const SettingsFolder& folder, const std::string& administratorFolder) {
  platform::TrustSettings settings = ReadOneFolder(folder);
  if (!folder.fromEnvironment) return settings;
  // The environment is the user's: it may add to what the administrator's folder requires,
  // never take it away. Its doubts and withdrawn keys count too; its pinned keys only where
  // the administrator pinned or withdrew none.
  const platform::TrustSettings administrator = ReadOneFolder({administratorFolder, false});
  if (!administrator.Enforced()) return settings;
  // Replaces the environment folder's own doubt if both have one; if only that folder has one, it
  // stays.
  if (administrator.unsafe) settings.unsafe = administrator.unsafe;
  // Replaced, not merged: if the environment's folder pins A and the administrator's pins B, only
  // B remains. If the administrator's folder holds only withdrawn keys, no pinned key is left.
  settings.keys.trusted = administrator.keys.trusted;
  // Withdrawn keys add up from both folders; a key withdrawn in both is listed twice.
  settings.keys.revoked.insert(settings.keys.revoked.end(), administrator.keys.revoked.begin(),
                               administrator.keys.revoked.end());
  return settings;
}

platform::TrustSettings ReadTrustSettings(const SettingsFolder& folder) {
  return ReadTrustSettings(folder, DM_SETTINGS_DIR);
}

bool ReadKeyFolder(const std::string& path, std::vector<trust::KeyEntry>& keys, std::string& error) {
  // Here a missing folder is an error, unlike in ReadKeys, and the path may lead through links.
  // The key files themselves must still be regular files within the size limit.
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return ReadKeyFiles(dir.get(), path, false, keys, error);
}

std::optional<std::string> AdministratorFeatureSet(const SettingsFolder& folder,
                                                   std::optional<std::string>& unsafe) {
  std::string resolved;
  UniqueFd dir = OpenFolder(folder, resolved, unsafe);
  // Either there is no folder or `unsafe` has just been set. This function never clears `unsafe`,
  // so the caller should pass it in empty to tell the two apart.
  if (!dir) return std::nullopt;
  const std::string path = Join(folder.path, kFeatureSet);
  // Opened only to be checked: the contents are not read here, and the caller gets the path.
  UniqueFd fd(::openat(dir.get(), kFeatureSet, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno != ENOENT) unsafe = path + ": " + (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    unsafe = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    unsafe = path + ": not a regular file";
    return std::nullopt;
  }
  if (auto breach = AdministratorRuleBreach(st)) {
    unsafe = path + ": " + *breach;
    return std::nullopt;
  }
  return path;
}

}  // namespace platform::linux_impl
