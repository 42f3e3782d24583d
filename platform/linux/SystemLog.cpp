#include "platform/linux/SystemLog.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace platform::linux_impl {

std::string formatLogLine(const timespec& when, const std::string& program, long pid,
                          const std::string& message) {
  tm local{};
  localtime_r(&when.tv_sec, &local);
  char stamp[64];
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  snprintf(stamp + n, sizeof stamp - n, ".%03ld", when.tv_nsec / 1000000);
  std::string line = std::string(stamp) + " " + program + "[" + std::to_string(pid) + "] ";
  for (unsigned char c : message) {
    if (c < 0x20 || c == 0x7f) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\x%02x", c);
      line += esc;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '\n';
  return line;
}

void LinuxSystemLog::NSLog(const std::string& message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string line = formatLogLine(now, program_invocation_short_name, m_pid, message);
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
