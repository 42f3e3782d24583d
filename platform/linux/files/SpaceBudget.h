#pragma once
// How much a copy may write on the target's file system: the bundle must fit with a margin
// to spare, checked before anything is created and kept to while writing.

#include <cstdint>
#include <string>

namespace platform::linux_impl {

// Free space a copy must leave on the target's file system: 5% of the file system, but
// never more than 1 GiB (a big disk need not keep tens of gigabytes back).
uint64_t freeSpaceMargin(uint64_t fileSystemBytes);

// Free inodes a copy must leave on the target's file system, by the same rule: 5% of the
// file system's inodes, but never more than 65,536 (what the byte margin's cap amounts to
// at ext4's default of one inode per 16 KiB).
uint64_t freeInodeMargin(uint64_t fileSystemInodes);

class SpaceBudget {
 public:
  // Whether `neededBytes` and `neededInodes` fit on the file system of `folder` with the
  // margins to spare, as an ordinary user sees it (blocks and inodes kept for root do not
  // count; a file system that counts no inodes is not asked about them). False with the
  // reason in `error`, naming the folder.
  bool Reserve(const std::string& folder, uint64_t neededBytes, uint64_t neededInodes, std::string& error);

  // Counts `bytes` about to be written; false (errno ENOSPC) once they would eat into the
  // margin. Allocated sizes can understate what a copy writes (compressed or odd file
  // systems on the dongle), so the writing itself stops at the margin as well.
  bool Charge(uint64_t bytes);
  // Gives back what was charged but not written.
  void Refund(uint64_t bytes) { m_written -= bytes; }

 private:
  uint64_t m_budget = 0;  // bytes the copy may write before it eats into the margin
  uint64_t m_written = 0;
};

}  // namespace platform::linux_impl
