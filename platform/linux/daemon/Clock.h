#pragma once
// The monitor's pause (Clock in platform/Platform.h).

#include "platform/Platform.h"

namespace platform::linux_impl {

class LinuxClock : public Clock {
 public:
  // Sleeps the whole time, also when a signal interrupts it.
  void sleep(unsigned seconds) override;
  uint64_t monotonicMicroseconds() override;
};

}  // namespace platform::linux_impl
