// The per-user lock seen from outside (--check), and the journal priorities of log lines.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempDir.h"
#include "platform/linux/daemon/InstanceLock.h"
#include "platform/linux/daemon/SystemLog.h"

namespace {

using platform::linux_impl::flockHolder;
using platform::linux_impl::LinuxInstanceLock;

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/dm-lock-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~TempFolder() {
    unlink((m_path + "/dongle-monitor.lock").c_str());
    rmdir(m_path.c_str());
  }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

TEST(InstanceLock, ReadsTheHolderFromTheKernelsTable) {
  const dev_t dev = makedev(0, 0x2a);
  const std::string table =
      "1: POSIX  ADVISORY  WRITE 77 00:2a:1234 0 EOF\n"    // a POSIX lock is not ours
      "2: FLOCK  ADVISORY  WRITE 88 00:2a:99 0 EOF\n"      // another file
      "3: FLOCK  ADVISORY  WRITE 4242 00:2a:1234 0 EOF\n"
      "3: -> FLOCK  ADVISORY  WRITE 5 00:2a:1234 0 EOF\n";  // a waiter holds nothing
  EXPECT_EQ(flockHolder(table, dev, 1234), 4242);
  EXPECT_EQ(flockHolder(table, dev, 99), 88);
  EXPECT_EQ(flockHolder(table, makedev(8, 1), 1234), std::nullopt);
  EXPECT_EQ(flockHolder("", dev, 1234), std::nullopt);
  // Held from another PID namespace: the kernel shows no holder.
  EXPECT_EQ(flockHolder("1: FLOCK  ADVISORY  WRITE -1 00:2a:1234 0 EOF\n", dev, 1234), 0);
}

// The real table: a lock this process holds, seen without taking it.
TEST(InstanceLock, SeesAHeldLockWithoutTakingIt) {
  TempFolder folder;
  const std::string path = folder.path() + "/dongle-monitor.lock";
  LinuxInstanceLock view(path);
  EXPECT_FALSE(view.lockState().held);  // no file yet
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "looking must not create the file";

  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(view.lockState().held);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const platform::LockState held = view.lockState();
  EXPECT_TRUE(held.held);
  EXPECT_EQ(held.path, path);
  EXPECT_EQ(held.holderPid, getpid());
  // Looking took nothing: a second description still cannot get it, and after the release
  // it is free.
  int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(fd);
  EXPECT_FALSE(view.lockState().held);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

// Taking the lock: its folder and file are made, a second taker is told that another holds
// it, and a lock that cannot be made at all says why. Closing the descriptor releases it.
TEST(UserLock, TakenOnceHeldByAnotherOrFailedWithTheReason) {
  using platform::linux_impl::UserLock;
  TempDir d;
  const std::string path = d / "run/dongle-monitor.lock";
  UserLock first = platform::linux_impl::takeUserLock(path);
  ASSERT_EQ(first.result, UserLock::Result::kTaken);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(fcntl(first.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(LinuxInstanceLock(path).lockState().holderPid, getpid());

  UserLock second = platform::linux_impl::takeUserLock(path);
  EXPECT_EQ(second.result, UserLock::Result::kHeldByAnother);
  EXPECT_FALSE(second.fd);

  writeText(d / "file", "x");
  const UserLock failed = platform::linux_impl::takeUserLock(d / "file/dongle-monitor.lock");
  EXPECT_EQ(failed.result, UserLock::Result::kFailed);
  EXPECT_EQ(failed.error, ENOTDIR);

  first.fd.reset();
  EXPECT_EQ(platform::linux_impl::takeUserLock(path).result, UserLock::Result::kTaken);
}

// The journal's native protocol refusing every entry (its socket gone).
int RefusingJournal(const struct iovec*, int) { return -ENOTCONN; }

// Under systemd a line carries the journal priority of the severity its writer gave it;
// the text does not decide it ("Error" in a volume name is no error) and is written unchanged.
// (Here the journal does not take the entries, so they reach the stream.)
TEST(JournalPriority, FollowsTheWritersSeverity) {
  TempDir d;
  const std::string file = d / "stderr";
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fd, STDERR_FILENO), STDERR_FILENO);
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  const char* savedStream = getenv("JOURNAL_STREAM");
  const std::string keep = savedStream ? savedStream : "";
  setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
  {
    platform::linux_impl::LinuxSystemLog log(RefusingJournal);
    log.Log(platform::LogSeverity::kError, "Error copying files: Input/output error");
    log.Log(platform::LogSeverity::kWarning, "ALERT: No WIFI interface here, please check your device!");
    log.Log(platform::LogSeverity::kInfo, "Ready to launch Tavelo");
    log.NSLog("Device arrival- volumeName: Error");
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  if (savedStream) {
    setenv("JOURNAL_STREAM", keep.c_str(), 1);
  } else {
    unsetenv("JOURNAL_STREAM");
  }
  std::istringstream written(readText(d / "stderr"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(written, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {
      {"<3>", "] Error copying files: Input/output error"},
      {"<4>", "] ALERT: No WIFI interface here, please check your device!"},
      {"", "] Ready to launch Tavelo"},
      {"", "] Device arrival- volumeName: Error"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, std::string(expected[i].first).size()), expected[i].first) << lines[i];
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lines[i][std::string(expected[i].first).size()])))
        << lines[i];
    EXPECT_TRUE(lines[i].ends_with(expected[i].second)) << lines[i];
  }
}

// JOURNAL_STREAM must name standard error itself: a variable inherited by a process whose
// standard error went elsewhere does not count.
TEST(JournalStream, MatchesOnlyStandardErrorsDeviceAndInode) {
  const char* saved = getenv("JOURNAL_STREAM");
  const std::string keep = saved ? saved : "";
  struct stat st{};
  ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
  const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
  const struct {
    const char* value;
    bool journal;
  } cases[] = {{mine.c_str(), true}, {other.c_str(), false}, {"", false}, {"junk", false},
               {(mine + "x").c_str(), false}};
  for (const auto& c : cases) {
    setenv("JOURNAL_STREAM", c.value, 1);
    EXPECT_EQ(platform::linux_impl::stderrIsJournal(), c.journal) << c.value;
  }
  unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(platform::linux_impl::stderrIsJournal());
  if (saved) setenv("JOURNAL_STREAM", keep.c_str(), 1);
}

}  // namespace
