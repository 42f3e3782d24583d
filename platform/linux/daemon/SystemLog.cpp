#include "platform/linux/daemon/SystemLog.h"

#include "log/PrintableText.h"
#include "platform/linux/daemon/JournalEvents.h"

#include <systemd/sd-journal.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform::linux_impl {

std::string formatLogLine(const timespec& when, const std::string& program, long pid,
                          const std::string& message) {
  tm local{};
  localtime_r(&when.tv_sec, &local);
  char stamp[64];
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  snprintf(stamp + n, sizeof stamp - n, ".%03ld", when.tv_nsec / 1000000);
  std::string line = std::string(stamp) + " " + program + "[" + std::to_string(pid) + "] ";
  // The one escaping rule for outside text: a message is always exactly one line.
  talk_base::AppendPrintableText(line, message);
  line += '\n';
  return line;
}

bool stderrIsJournal() {
  const char* stream = getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  char tail = 0;
  if (sscanf(stream, "%llu:%llu%c", &device, &inode, &tail) != 2) return false;
  struct stat st{};
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

int journalPriority(LogSeverity severity) {
  switch (severity) {
    case LogSeverity::kError:
      return 3;
    case LogSeverity::kWarning:
      return 4;
    case LogSeverity::kInfo:
      break;
  }
  return 6;
}

LinuxSystemLog::LinuxSystemLog(JournalWriter writer) : m_writer(writer ? writer : sd_journal_sendv) {}

void LinuxSystemLog::NSLog(const std::string& message) { Log(LogSeverity::kInfo, message); }

void LinuxSystemLog::Log(LogSeverity severity, const std::string& message) { Write(severity, message, nullptr); }

void LinuxSystemLog::Event(LogSeverity severity, const std::string& message, const LogEvent& event) {
  Write(severity, message, &event);
}

void LinuxSystemLog::Write(LogSeverity severity, const std::string& message, const LogEvent* event) {
  if (m_journal) {
    // The native protocol keeps any bytes in a field (a value with a newline goes with its
    // length), so a label is recorded as it is.
    const std::vector<std::string> fields = JournalFields(severity, message, event);
    std::vector<iovec> parts(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      parts[i].iov_base = const_cast<char*>(fields[i].data());
      parts[i].iov_len = fields[i].size();
    }
    if (m_writer(parts.data(), static_cast<int>(parts.size())) >= 0) return;
    // The journal did not take it (its socket is gone): the line still goes to the stream.
  }
  WriteLine(severity, message);
}

void LinuxSystemLog::WriteLine(LogSeverity severity, const std::string& message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string line;
  if (m_journal) {
    const int priority = journalPriority(severity);
    if (priority < 6) {
      line += '<';
      line += static_cast<char>('0' + priority);
      line += '>';
    }
  }
  line += formatLogLine(now, program_invocation_short_name, m_pid, message);
  // One write per line keeps lines whole when several processes share the stream.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = write(STDERR_FILENO, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace platform::linux_impl
