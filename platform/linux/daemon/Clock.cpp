#include "platform/linux/daemon/Clock.h"

#include <cerrno>
#include <ctime>

namespace platform::linux_impl {

void LinuxClock::sleep(unsigned seconds) {
  timespec left{static_cast<time_t>(seconds), 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform::linux_impl
