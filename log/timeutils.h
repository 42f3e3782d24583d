#pragma once
// The log's millisecond clock. Times are unsigned 32-bit milliseconds and wrap about every
// 49.7 days, so differences are taken modulo 2^32.

#include <cstdint>

namespace talk_base {

// Wall-clock time in milliseconds (seconds * 1000 + microseconds / 1000), truncated to
// 32 bits.
std::uint32_t ClockMs();

// ClockMs() as it was at the first call (made during start-up), and that value ever after.
std::uint32_t StartClockMs();

// Where ClockMs() reads the time; the default reads gettimeofday. Tests put in a fixed
// clock to check elapsed-time text. Passing nullptr restores the default. Returns the
// previous source.
using ClockSource = std::uint32_t (*)();
ClockSource SetClockSource(ClockSource source);

}  // namespace talk_base
