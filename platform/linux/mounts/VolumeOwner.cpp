/*
 * Works out whether a mounted volume belongs to a user other than `self`, and under what name. The
 * mount path is asked first: a folder named after an account settles the answer either way.
 * Failing that, a local file system that keeps no owners is judged by the uid in its mount
 * options, then by the `rootOwner` callback. The rule reaches accounts and the root folder only
 * through the functions it is given; the shorter overload supplies the real ones.
 */
#include "platform/linux/mounts/VolumeOwner.h"

#include <pwd.h>
#include <sys/stat.h>

#include <vector>

#include "platform/linux/mounts/MountOptions.h"

namespace platform::linux_impl {

std::optional<std::string> MediaFolderUser(const std::string& mountPoint) {
  for (const char* prefix : {"/media/", "/run/media/"}) {
    const std::string p = prefix;
    if (mountPoint.compare(0, p.size(), p) != 0) continue;
    // In "/media/ana/STICK" the prefix ends at 7 and this slash is at 10, so the user is the 3
    // characters "ana".
    const size_t slash = mountPoint.find('/', p.size());
    // /media/<user> itself, or /media/usb0 of older automounters: not a user's folder.
    if (slash == std::string::npos || slash == p.size() || slash + 1 >= mountPoint.size()) return std::nullopt;
    return mountPoint.substr(p.size(), slash - p.size());
  }
  return std::nullopt;
}

bool OwnerlessFileSystem(const std::string& fstype) {
  static const char* types[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk",
                                "fuse.vfat", "fuse.fusefat", "fuse.exfat", "fuse.ntfs", "fuse.ntfs-3g"};
  // Whole names are compared, case included: a FUSE subtype not listed counts as keeping owners.
  for (const char* t : types) {
    if (fstype == t) return true;
  }
  return false;
}

std::optional<uid_t> UidOption(const std::string& options) {
  const auto value = NumericMountOption(options, "uid");
  // (uid_t)-1 is no one's: chown(2) reads it as "leave unchanged".
  if (!value || *value >= static_cast<uid_t>(-1)) return std::nullopt;
  return static_cast<uid_t>(*value);
}

Accounts SystemAccounts() {
  Accounts accounts;
  accounts.uidOf = [](const std::string& name) -> std::optional<uid_t> {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // An unknown name is no error to getpwnam_r: it returns 0 and leaves `found` null, so both are
    // checked.
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return found->pw_uid;
  };
  accounts.nameOf = [](uid_t uid) -> std::string {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::to_string(uid);
    // pw_name points into `buffer`, so it must be copied into the returned string before the
    // buffer goes.
    return found->pw_name;
  };
  return accounts;
}

std::optional<std::string> OtherUserOfVolume(const std::string& mountPoint, const std::string& fstype,
                                             const std::string& fsOptions, bool network, uid_t self,
                                             const Accounts& accounts,
                                             const std::function<std::optional<uid_t>()>& rootOwner) {
  if (auto user = MediaFolderUser(mountPoint)) {
    // Only a folder named after an account: anything else there is no user's.
    if (auto uid = accounts.uidOf(*user)) return *uid != self ? std::optional<std::string>(*user) : std::nullopt;
  }
  // Tested before `rootOwner` is called, so the stat() behind it cannot hang on a network server
  // that is gone.
  if (network || !OwnerlessFileSystem(fstype)) return std::nullopt;
  std::optional<uid_t> owner = UidOption(fsOptions);
  if (!owner && rootOwner) owner = rootOwner();
  // Root's own mounts (fstab, by hand) keep today's behaviour.
  if (!owner || *owner == self || *owner == 0) return std::nullopt;
  return accounts.nameOf(*owner);
}

std::optional<std::string> OtherUserOfVolume(const std::string& mountPoint, const std::string& fstype,
                                             const std::string& fsOptions, bool network, uid_t self) {
  return OtherUserOfVolume(mountPoint, fstype, fsOptions, network, self, SystemAccounts(),
                           [&]() -> std::optional<uid_t> {
                             struct stat st{};
                             // A root folder that cannot be read gives no owner, and the volume
                             // then counts as no other user's.
                             if (stat(mountPoint.c_str(), &st) != 0) return std::nullopt;
                             return st.st_uid;
                           });
}

}  // namespace platform::linux_impl
