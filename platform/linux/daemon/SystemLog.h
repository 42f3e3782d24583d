#pragma once
// NSLog on Linux: one line on standard error (the journal under the systemd unit).

#include <sys/uio.h>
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

// Sends one journal entry (sd_journal_sendv(3)); negative when the journal did not take it.
using JournalWriter = int (*)(const struct iovec* fields, int count);

class LinuxSystemLog : public SystemLog {
 public:
  // `writer` is the journal's native protocol; tests put their own in its place.
  explicit LinuxSystemLog(JournalWriter writer = nullptr);

  void NSLog(const std::string& message) override;
  void Log(LogSeverity severity, const std::string& message) override;
  // Under the journal: one entry with the event's MESSAGE_ID and fields (JournalEvents.h).
  void Event(LogSeverity severity, const std::string& message, const LogEvent& event) override;
  bool KeepsEvents() const override { return m_journal; }

 private:
  void Write(LogSeverity severity, const std::string& message, const LogEvent* event);
  // The stream form: one line on standard error.
  void WriteLine(LogSeverity severity, const std::string& message);

  // Under systemd each line goes to the journal as an entry of its own, with its priority
  // and fields (or, should the journal not take it, as a line starting with "<N>"); asked
  // once, as the stream does not change.
  const bool m_journal = stderrIsJournal();
  const JournalWriter m_writer;
  // Asked once: a system call per line is noticeable when start-up logs every profile.
  const long m_pid = getpid();
};

}  // namespace platform::linux_impl
