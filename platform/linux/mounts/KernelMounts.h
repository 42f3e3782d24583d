#pragma once
// The kernel's own interface to the mount table by unique 64-bit mount IDs: listmount(2)
// lists them, statmount(2) describes one mount. Unlike the IDs of /proc/self/mountinfo,
// which the kernel hands out again, a unique ID is never reused before a reboot, so a stick
// pulled and plugged back in at the same place always shows up as a new mount.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_impl {

// What statmount(2) tells about one mount.
struct KernelMount {
  uint64_t id = 0;
  dev_t devno = 0;
  std::string source;     // the mount's source (/dev/sdb1, server:/export); may be empty
  std::string target;     // the mount point
  std::string fstype;     // with the subtype, as mountinfo writes it: fuse.sshfs
  std::string root;
  std::string fsOptions;  // the file system's own options (user_id=… for FUSE)
};

class KernelMounts {
 public:
  // Whether this kernel lists mounts by unique ID and reports every fact the monitor needs
  // of a mount (its source and subtype among them). `available` asks once per process,
  // `probe` every time.
  static bool available();
  static bool probe();

  // The unique IDs of the mounts of the caller's mount namespace; none (errno set) when the
  // kernel refuses.
  std::optional<std::vector<uint64_t>> list();
  // The facts of one mount; none (errno set) when it is gone or cannot be described.
  std::optional<KernelMount> describe(uint64_t id);

  // The unique ID of the mount that the open file `fd` lies on; none (errno set) where the
  // kernel does not tell it.
  static std::optional<uint64_t> mountIdOf(int fd);

 private:
  std::vector<uint64_t> m_ids;
  std::vector<unsigned char> m_buffer;
};

}  // namespace platform::linux_impl
