#pragma once
// Opening what a dongle holds without ever looking outside it. A stick's files may be
// symbolic links to anywhere; following one onto a network share whose server does not
// answer would hold the monitor in the kernel for good. The kernel resolves these paths
// beneath a folder and on its file system only (openat2), and refuses what leaves.

#include <cstdint>
#include <string>

#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {

// Opens `relative` beneath the folder `dirFd`: every component, symbolic links included, is
// resolved inside that folder and on its file system, and magic links are refused. A link
// that leaves fails with EXDEV before anything outside is looked up. O_CLOEXEC is added.
UniqueFd openBeneath(int dirFd, const std::string& relative, uint64_t flags);

// Opens `path`, which lies at or below the mount point `volume` of a dongle: the mount point
// (a path the kernel gave, with no links in it) is opened as usual, everything below it with
// openBeneath. A `path` that does not begin with `volume` fails with EINVAL.
UniqueFd openOnVolume(const std::string& volume, const std::string& path, uint64_t flags);

// The reason an open above failed, for "<path>: <reason>": EXDEV reads as a link that leaves
// the volume rather than the kernel's "Invalid cross-device link".
std::string DescribeBeneathError(int error);

}  // namespace platform::linux_impl
