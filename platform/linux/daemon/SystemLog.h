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

// Whether standard error is the journal's stream: $JOURNAL_STREAM ("DEVICE:INODE", set by
// systemd) names the device and inode of descriptor 2.
bool stderrIsJournal();

// The journal priority of a severity (sd-daemon(3)): 3 for errors, 4 for warnings, 6 for
// the rest.
int journalPriority(LogSeverity severity);

class LinuxSystemLog : public SystemLog {
 public:
  void NSLog(const std::string& message) override;
  void Log(LogSeverity severity, const std::string& message) override;

 private:
  // Under systemd each line starts with "<N>" so that `journalctl -p warning` shows the
  // problems only; asked once, as the stream does not change.
  const bool m_journal = stderrIsJournal();
  // Asked once: a system call per line is noticeable when start-up logs every profile.
  const long m_pid = getpid();
};

}  // namespace platform::linux_impl
