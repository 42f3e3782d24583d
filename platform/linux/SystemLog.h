#pragma once
// NSLog on Linux: one line on standard error (the journal under the systemd unit).

#include <unistd.h>

#include <ctime>
#include <string>

#include "platform/Platform.h"

namespace platform::linux_impl {

// "2024-05-01 12:34:56.789 dongle-monitor[1234] message". Control characters in the
// message (C0, DEL, C1, and the bidirectional controls U+200E, U+200F, U+202A-U+202E,
// U+2066-U+2069) are written as \xNN per byte, so that one call always gives exactly one
// line and text from a label can neither drive the terminal nor reorder the line.
std::string formatLogLine(const timespec& when, const std::string& program, long pid,
                          const std::string& message);

class LinuxSystemLog : public SystemLog {
 public:
  void NSLog(const std::string& message) override;

 private:
  // Asked once: a system call per line is noticeable when start-up logs every profile.
  const long m_pid = getpid();
};

}  // namespace platform::linux_impl
