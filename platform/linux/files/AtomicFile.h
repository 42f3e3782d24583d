#pragma once
// Replacing a small file atomically, with the flush to disk taken off the caller's path
// where the file system allows it.
//
// Readers always see the old or the new contents, never a mix: the data goes to a
// temporary file that is renamed over the old one. Whether the flush to disk must come
// before the rename depends on the file system: ext4 in its default data=ordered mode with
// auto_da_alloc writes a file's data to disk before it commits a rename over an older file,
// so a crash leaves the old or the new file whole; on tmpfs there is no disk. There the
// flush (file, then folder) waits until `flush()`, typically right after the caller has
// done what the new contents were for (a launch). Everywhere else the data are flushed
// before the rename, as usual.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace platform::linux_impl {

// The system calls whose order makes a replacement safe: the data flush (fsync) and the
// rename. Tests put their own in to watch that order or to make a call fail.
class AtomicFileCalls {
 public:
  virtual ~AtomicFileCalls() = default;
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
  // The operating system's calls.
  static AtomicFileCalls& system();
};

class AtomicFileWriter {
 public:
  // `deferFlushWhereSafe` false: always flush before the rename (see writeFileAtomically).
  // `calls` must outlive the writer.
  explicit AtomicFileWriter(bool deferFlushWhereSafe = true,
                            AtomicFileCalls& calls = AtomicFileCalls::system())
      : m_deferWhereSafe(deferFlushWhereSafe), m_calls(calls) {}
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Puts `data` in place of the file at `path`; false with the OS's description in `error`
  // (the old file is then untouched).
  bool replace(const std::string& path, const std::string& data, std::string& error);
  // Brings every replacement made since the last call to the disk.
  void flush();
  // Whether replacements are waiting for `flush()`.
  bool pending() const { return !m_pending.empty(); }

 private:
  // Whether the file system of `fd` orders a rename after the renamed file's data.
  bool renameKeepsDataOrder(int fd);

  struct Pending {
    int fd;
    std::string folder;
  };
  void syncFolder(const std::string& folder);

  bool m_deferWhereSafe;
  AtomicFileCalls& m_calls;
  std::vector<Pending> m_pending;
  std::map<dev_t, bool> m_ordered;  // per file system, asked once
};

// Writes `data` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`, so a reader sees either the old or the new file, never a torn one. A regular file
// being replaced keeps its mode; a new one, or one in place of a symbolic link (the link is
// replaced, never followed), gets 0644 less the umask.
bool writeFileAtomically(const std::string& path, const std::string& data, std::string& error,
                         AtomicFileCalls& calls = AtomicFileCalls::system());

// An unnamed file (O_TMPFILE) in the folder of `path`, or -1 where the file system has none;
// nameUnnamed gives it the name `name` once its contents are whole.
int openUnnamedBeside(const std::string& path);
bool nameUnnamed(int fd, const std::string& name);

// Whether a file system of type `fstype` mounted with the super-block options `options`
// commits a rename over a file only after the new file's data: ext4 (or ext3 run by the
// ext4 driver) unless mounted with data=writeback or noauto_da_alloc, and tmpfs.
bool renameOrdersData(const std::string& fstype, const std::string& options);

}  // namespace platform::linux_impl
