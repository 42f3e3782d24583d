/*
 * Pauses for whole seconds and reads a steadily rising microsecond count.
 */
#include "platform/linux/daemon/Clock.h"

#include <cerrno>
#include <ctime>

namespace platform::linux_impl {

void LinuxClock::sleep(unsigned seconds) {
  timespec left{static_cast<time_t>(seconds), 0};
  // nanosleep writes the unslept rest back into `left`, so a retry after a signal does not start
  // over.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

uint64_t LinuxClock::monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace platform::linux_impl
