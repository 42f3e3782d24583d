/*
 * Reads time through a swappable atomic function pointer and keeps the first reading as the start.
 */
#include "log/timeutils.h"

#include <sys/time.h>

#include <atomic>

namespace talk_base {

namespace {

std::uint32_t WallClockMs() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  // Wraps modulo 2^32: 4294968 s and 5000 us give 704 + 5 = 709.
  return static_cast<std::uint32_t>(tv.tv_sec) * 1000u + static_cast<std::uint32_t>(tv.tv_usec) / 1000u;
}

// Constant-initialised, so static initialisers in other files can already read the clock.
std::atomic<ClockSource> g_clockSource{&WallClockMs};

// The first call happens during start-up, before main.
[[maybe_unused]] const std::uint32_t g_startedAt = StartClockMs();

}  // namespace

std::uint32_t ClockMs() { return g_clockSource.load(std::memory_order_relaxed)(); }

std::uint32_t StartClockMs() {
  static const std::uint32_t start = ClockMs();
  return start;
}

ClockSource SetClockSource(ClockSource source) {
  return g_clockSource.exchange(source != nullptr ? source : &WallClockMs);
}

}  // namespace talk_base
