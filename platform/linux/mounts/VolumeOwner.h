#pragma once
// Volumes the desktop mounted for another user. With fast user switching every user's
// monitor sees every mount; udisks2 mounts a user's stick under /media/<user>/ (or
// /run/media/<user>/) and gives FAT, exFAT and NTFS sticks (which keep no owners) the
// owner uid=<user>. Such a volume is that user's, not this one's dongle. Mounts elsewhere
// (root's own, /mnt, fstab) are nobody else's.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace platform::linux_impl {

// The <user> of a udisks2 mount point /media/<user>/<name> or /run/media/<user>/<name>
// (deeper paths too); none for any other path.
std::optional<std::string> MediaFolderUser(const std::string& mountPoint);

// Whether the file system keeps no owners, so the mount gives all files one owner: FAT,
// exFAT, NTFS, by the kernel's drivers or the FUSE ones. `fstype` with its subtype.
bool OwnerlessFileSystem(const std::string& fstype);

// The first "uid=N" of a mount's option list.
std::optional<uid_t> UidOption(const std::string& options);

// The accounts, as the rule asks about them (the real ones: the password database).
struct Accounts {
  std::function<std::optional<uid_t>(const std::string& name)> uidOf;
  std::function<std::string(uid_t uid)> nameOf;  // the number when the uid has no name
};
Accounts SystemAccounts();

// The other user the volume at `mountPoint` was mounted for, for a monitor running as
// `self`; none when it is this user's, root's or nobody's in particular. `rootOwner`
// gives the owner of the mount's root folder; it is asked only for an ownerless file system
// whose options do not say (a FUSE driver keeps its uid= to itself), never for a network
// volume.
std::optional<std::string> OtherUserOfVolume(const std::string& mountPoint, const std::string& fstype,
                                             const std::string& fsOptions, bool network, uid_t self,
                                             const Accounts& accounts,
                                             const std::function<std::optional<uid_t>()>& rootOwner);

// The same with the real accounts, and the root folder's owner by stat().
std::optional<std::string> OtherUserOfVolume(const std::string& mountPoint, const std::string& fstype,
                                             const std::string& fsOptions, bool network, uid_t self);

}  // namespace platform::linux_impl
