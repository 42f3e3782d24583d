/*
 * Checks that a copy fits on the target's file system with bytes and inodes to spare, then counts
 * the writing against that limit. Reserve has to succeed before Charge, because the budget starts
 * at zero; each success also restarts the count.
 */
#include "platform/linux/files/SpaceBudget.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::linux_impl {
namespace {

std::string mib(uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

uint64_t freeSpaceMargin(uint64_t fileSystemBytes) {
  // A 10 GiB file system keeps 512 MiB free; from 20 GiB upwards the cap of 1 GiB applies.
  return std::min<uint64_t>(fileSystemBytes / 20, uint64_t{1} << 30);
}

uint64_t freeInodeMargin(uint64_t fileSystemInodes) {
  return std::min<uint64_t>(fileSystemInodes / 20, uint64_t{1} << 16);
}

bool SpaceBudget::Reserve(const std::string& folder, uint64_t neededBytes, uint64_t neededInodes,
                          std::string& error) {
  struct statvfs fs{};
  if (statvfs(folder.c_str(), &fs) != 0) {
    error = folder + ": " + strerror(errno);
    return false;
  }
  const uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const uint64_t total = static_cast<uint64_t>(fs.f_blocks) * unit;
  // What an ordinary user may still write: the blocks kept for root do not count.
  const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * unit;
  const uint64_t margin = freeSpaceMargin(total);
  // The first test keeps the unsigned subtraction from wrapping round when less than the margin is
  // free.
  if (available < margin || available - margin < neededBytes) {
    error = folder + ": " + strerror(ENOSPC) + ": the bundle needs " + mib(neededBytes) + ", " + mib(available) +
            " is free and " + mib(margin) + " must stay free; nothing was copied";
    return false;
  }
  // A bundle of many small files can run out of inodes long before it runs out of bytes.
  if (fs.f_files > 0) {
    const uint64_t freeInodes = fs.f_favail;
    const uint64_t inodeMargin = freeInodeMargin(fs.f_files);
    if (freeInodes < inodeMargin || freeInodes - inodeMargin < neededInodes) {
      error = folder + ": " + strerror(ENOSPC) + ": the bundle needs " + std::to_string(neededInodes) +
              " inodes (files, folders and links), " + std::to_string(freeInodes) + " are free and " +
              std::to_string(inodeMargin) + " must stay free; nothing was copied";
      return false;
    }
  }
  // The budget is all the space above the margin, not just neededBytes, so a copy may outgrow its
  // estimate until it reaches the margin.
  m_budget = available - margin;
  m_written = 0;
  return true;
}

bool SpaceBudget::Charge(uint64_t bytes) {
  // The bytes stay counted even when the answer is false; only Refund takes them off.
  m_written += bytes;
  if (m_written <= m_budget) return true;
  errno = ENOSPC;
  return false;
}

}  // namespace platform::linux_impl
