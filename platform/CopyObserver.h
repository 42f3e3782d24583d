#pragma once
// What a bundle copy tells while it works, and where its caller may stop it: before each
// entry is created, with each piece of file data as it is written into the copy, at each
// file's end, and with the bytes done so far. The defaults do nothing, and a copy nobody
// watches pays nothing for the watching.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

enum class CopiedType { Folder, File, Link };

struct CopiedEntry {
  std::string_view path;        // relative to the bundle: "Contents/MacOS/X"
  CopiedType type = CopiedType::File;
  uint64_t size = 0;            // a file's length as listed
  std::string_view linkTarget;  // a link's target, read before the link is made
  // A file that became a second name of an earlier copied file (a hard link in the
  // bundle): that file's path. Its bytes are not passed again.
  std::string_view sameAs;
};

class CopyObserver {
 public:
  virtual ~CopyObserver() = default;

  // Whether every file's data must pass through OnBytes. The copy then reads and writes
  // the data itself (the kernel's in-place copy never shows it), so OnBytes sees exactly
  // the bytes that are written.
  virtual bool WantsBytes() const { return false; }

  // Once, after the bundle was listed and the space checked: the bytes of file data the
  // copy will write (each file once).
  virtual void OnStart(uint64_t totalBytes) { (void)totalBytes; }
  // Before `entry` is created in the copy. False refuses it, and so the whole copy, with
  // the reason in `reason`.
  virtual bool OnEntry(const CopiedEntry& entry, std::string& reason) {
    (void)entry, (void)reason;
    return true;
  }
  // Where the copy reads the next piece of file data into, when WantsBytes(): a watcher
  // that hands the bytes on to another thread lends buffers of its own, so that they are
  // not copied once more. The copy writes the piece from that buffer and gives it to
  // OnBytes there, and changes nothing in it afterwards; the buffer is the watcher's again
  // at the next call, also when no piece was read into it. Empty: the copy reads into a
  // buffer of its own.
  virtual std::span<char> LendBuffer() { return {}; }
  // With `size` bytes of the current file's data at `offset`, once they were written,
  // in ascending order; only when WantsBytes(). The ranges between them are holes (zeros).
  // False stops the copy.
  virtual bool OnBytes(uint64_t offset, const char* data, size_t size, std::string& reason) {
    (void)offset, (void)data, (void)size, (void)reason;
    return true;
  }
  // After a file's data and length are complete in the copy, before it gets its mode.
  // False refuses it, and so the whole copy.
  virtual bool OnFileEnd(const CopiedEntry& entry, std::string& reason) {
    (void)entry, (void)reason;
    return true;
  }
  // After each piece of data and at each file's end: the file data written so far (a
  // file's holes count as written at its end) out of OnStart's total.
  virtual void OnProgress(uint64_t bytesDone, uint64_t bytesTotal) { (void)bytesDone, (void)bytesTotal; }
};

}  // namespace platform
