#pragma once
// What a copied bundle's entries may be and which modes they get.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace platform::linux_impl {

// This process's umask, read without changing it where the kernel shows it.
mode_t currentUmask();

class CopyPolicy {
 public:
  explicit CopyPolicy(mode_t umask) : m_umask(umask) {}

  // Devices, sockets and pipes have no place in an application bundle.
  static bool MayCopy(mode_t mode) { return S_ISDIR(mode) || S_ISREG(mode) || S_ISLNK(mode); }
  static constexpr const char* kRefusedType = "not a file, folder or link";

  // Whether a folder at `level` (the bundle's own is 0) named `name` in a folder named
  // `parentName` is the bundle's program folder, Contents/MacOS.
  static bool IsProgramFolder(int level, const std::string& name, const std::string& parentName) {
    return level == 2 && name == "MacOS" && parentName == "Contents";
  }

  // The mode a copied folder gets once it is complete: no set-ID or sticky bits, no write
  // for the group or others, and limited by the umask.
  mode_t FolderMode(mode_t source) const { return Safe(source); }
  // The same for a file; a file directly in the program folder is executable even when the
  // dongle's file system shows no execute bits at all (vfat mounted with showexec).
  mode_t FileMode(mode_t source, bool inProgramFolder) const {
    mode_t mode = source & 0777;
    if (inProgramFolder && (mode & 0111) == 0) mode |= 0111;
    return Safe(mode);
  }

 private:
  mode_t Safe(mode_t mode) const { return mode & 0777 & ~(m_umask | 022); }

  mode_t m_umask;
};

}  // namespace platform::linux_impl
