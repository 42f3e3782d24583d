// dongle-launcher: the process the monitor keeps ready for its next launch. The monitor
// starts it while it waits (in a session of its own, its channel as descriptor 3), has it
// moved into the application's scope, and at a plug-in hands it the program to run. Being a
// small program of its own, it holds none of the monitor's memory while it waits, and has
// little to let go of at the exec. Not meant to be run by hand: without the monitor's channel
// it ends at once.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "platform/linux/base/PreparedChild.h"

int main() {
  struct stat channel{};
  if (fstat(3, &channel) != 0 || !S_ISSOCK(channel.st_mode)) return 2;
  // The program it runs must not inherit the channel: its close at the exec tells the monitor.
  if (fcntl(3, F_SETFD, FD_CLOEXEC) != 0) return 2;
  // posix_spawn sets every signal it was asked to to its default, but leaves the C library's
  // own two (32 and 33) ignored while it makes the process; an ignored signal stays ignored
  // across exec, so the application would start with them ignored. The kernel's call sets
  // them too; this process never needs them.
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    uint64_t mask;
  } defaultAction{};  // SIG_DFL, no flags, nothing blocked during it
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) syscall(SYS_rt_sigaction, sig, &defaultAction, nullptr, sizeof(uint64_t));
  }
  platform::linux_impl::ServePreparedRequest();
}
