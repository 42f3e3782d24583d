#include "platform/linux/mounts/KernelMounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform::linux_impl {
namespace {

// The C library's headers of this distribution predate these calls. The numbers below are
// those of the kernel's shared system-call table, which most architectures (x86, Arm,
// RISC-V, PowerPC, s390...) follow; MIPS adds its ABI's base (4000, 5000 or 6000) and Alpha
// numbers them differently, so there they must come from the headers.
#ifndef SYS_statmount
constexpr long kSysStatmount = 457;
#else
constexpr long kSysStatmount = SYS_statmount;
#endif
#ifndef SYS_listmount
constexpr long kSysListmount = 458;
#else
constexpr long kSysListmount = SYS_listmount;
#endif

// The first version of the request: every kernel with these calls takes it, and it asks
// about the caller's own mount namespace.
struct MountIdRequest {
  uint32_t size;
  uint32_t spare;
  uint64_t mnt_id;
  uint64_t param;
};
static_assert(sizeof(MountIdRequest) == 24);

struct StatMount {
  uint32_t size;
  uint32_t mnt_opts;
  uint64_t mask;
  uint32_t sb_dev_major;
  uint32_t sb_dev_minor;
  uint64_t sb_magic;
  uint32_t sb_flags;
  uint32_t fs_type;
  uint64_t mnt_id;
  uint64_t mnt_parent_id;
  uint32_t mnt_id_old;
  uint32_t mnt_parent_id_old;
  uint64_t mnt_attr;
  uint64_t mnt_propagation;
  uint64_t mnt_peer_group;
  uint64_t mnt_master;
  uint64_t propagate_from;
  uint32_t mnt_root;
  uint32_t mnt_point;
  uint64_t mnt_ns_id;
  uint32_t fs_subtype;
  uint32_t sb_source;
  uint32_t opt_num;
  uint32_t opt_array;
  uint32_t opt_sec_num;
  uint32_t opt_sec_array;
  uint64_t supported_mask;
  uint32_t mnt_uidmap_num;
  uint32_t mnt_uidmap;
  uint32_t mnt_gidmap_num;
  uint32_t mnt_gidmap;
  uint64_t spare2[43];
  // followed by the strings
};
static_assert(sizeof(StatMount) == 512);

constexpr uint64_t kSbBasic = 0x1, kMntBasic = 0x2, kMntRoot = 0x8, kMntPoint = 0x10, kFsType = 0x20,
                   kMntOpts = 0x80, kFsSubtype = 0x100, kSbSource = 0x200, kSupportedMask = 0x1000;
constexpr uint64_t kWanted = kSbBasic | kMntBasic | kMntRoot | kMntPoint | kFsType | kMntOpts | kFsSubtype | kSbSource;
constexpr uint64_t kListRoot = ~0ULL;

long listmount(uint64_t after, uint64_t* ids, size_t count) {
  MountIdRequest request{sizeof(MountIdRequest), 0, kListRoot, after};
  return syscall(kSysListmount, &request, ids, count, 0);
}

long statmount(uint64_t id, uint64_t mask, void* buffer, size_t size) {
  MountIdRequest request{sizeof(MountIdRequest), 0, id, mask};
  return syscall(kSysStatmount, &request, buffer, size, 0);
}

// statx(2)'s answer as the kernel lays it out: this C library's struct predates the mount
// ID field.
struct StatxReply {
  uint32_t mask;
  uint32_t spare[35];
  uint64_t mnt_id;  // at byte 144
  uint64_t spare2[13];
};
static_assert(offsetof(StatxReply, mnt_id) == 144 && sizeof(StatxReply) == 256);
constexpr uint32_t kStatxMntIdUnique = 0x4000;

}  // namespace

std::optional<uint64_t> KernelMounts::mountIdOf(int fd) {
  StatxReply reply{};
  if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, kStatxMntIdUnique, &reply) != 0) return std::nullopt;
  if (!(reply.mask & kStatxMntIdUnique)) {
    errno = ENOSYS;  // an older kernel: its mount IDs are the reused ones
    return std::nullopt;
  }
  return reply.mnt_id;
}

bool KernelMounts::available() {
  static const bool answer = probe();
  return answer;
}

bool KernelMounts::probe() {
  KernelMounts kernel;
  auto ids = kernel.list();  // ENOSYS before 6.8; EPERM under some seccomp filters
  if (!ids || ids->empty()) return false;
  // Newer kernels say what they can report; earlier ones report a mount's source only if
  // they know how (the subtype came with it), so look at a mount that has a source.
  alignas(8) unsigned char buffer[sizeof(StatMount) + 4096];
  for (uint64_t id : *ids) {
    if (statmount(id, kSupportedMask | kSbSource | kFsType, buffer, sizeof buffer) != 0) continue;
    StatMount sm;
    std::memcpy(&sm, buffer, sizeof sm);
    if (sm.mask & kSupportedMask) return (sm.supported_mask & kWanted) == kWanted;
    if (sm.mask & kSbSource) return true;
  }
  return false;
}

std::optional<std::vector<uint64_t>> KernelMounts::list() {
  std::vector<uint64_t> result;
  if (m_ids.size() < 1024) m_ids.resize(1024);
  uint64_t after = 0;
  for (;;) {
    const long n = listmount(after, m_ids.data(), m_ids.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    result.insert(result.end(), m_ids.begin(), m_ids.begin() + n);
    if (static_cast<size_t>(n) < m_ids.size()) return result;
    after = m_ids[static_cast<size_t>(n) - 1];  // the next batch starts after the last ID
  }
}

std::optional<KernelMount> KernelMounts::describe(uint64_t id) {
  if (m_buffer.size() < 16 * 1024) m_buffer.resize(16 * 1024);
  for (;;) {
    if (statmount(id, kWanted, m_buffer.data(), m_buffer.size()) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EOVERFLOW || m_buffer.size() >= 4u << 20) return std::nullopt;
    m_buffer.resize(m_buffer.size() * 4);  // the strings did not fit
  }
  StatMount sm;
  std::memcpy(&sm, m_buffer.data(), sizeof sm);
  const char* strings = reinterpret_cast<const char*>(m_buffer.data()) + sizeof(StatMount);
  const size_t stringsSize = sm.size > sizeof(StatMount) ? std::min<size_t>(sm.size, m_buffer.size()) - sizeof(StatMount) : 0;
  auto text = [&](uint64_t flag, uint32_t offset) -> std::string {
    if (!(sm.mask & flag) || offset >= stringsSize) return {};
    return std::string(strings + offset, strnlen(strings + offset, stringsSize - offset));
  };
  KernelMount mount;
  mount.id = sm.mnt_id;
  mount.devno = makedev(sm.sb_dev_major, sm.sb_dev_minor);
  mount.source = text(kSbSource, sm.sb_source);
  mount.target = text(kMntPoint, sm.mnt_point);
  mount.fstype = text(kFsType, sm.fs_type);
  const std::string subtype = text(kFsSubtype, sm.fs_subtype);
  if (!subtype.empty()) mount.fstype += "." + subtype;
  mount.root = text(kMntRoot, sm.mnt_root);
  mount.fsOptions = text(kMntOpts, sm.mnt_opts);
  return mount;
}

}  // namespace platform::linux_impl
