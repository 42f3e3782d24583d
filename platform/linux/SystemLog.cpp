#include "platform/linux/SystemLog.h"

#include <unistr.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace platform::linux_impl {

namespace {

// Format characters that reorder the text around them on a terminal or in a log viewer.
bool isBidiControl(ucs4_t c) {
  return c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendEscaped(std::string& line, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char esc[8];
    snprintf(esc, sizeof esc, "\\x%02x", bytes[i]);
    line += esc;
  }
}

}  // namespace

std::string formatLogLine(const timespec& when, const std::string& program, long pid,
                          const std::string& message) {
  tm local{};
  localtime_r(&when.tv_sec, &local);
  char stamp[64];
  size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  snprintf(stamp + n, sizeof stamp - n, ".%03ld", when.tv_nsec / 1000000);
  std::string line = std::string(stamp) + " " + program + "[" + std::to_string(pid) + "] ";
  // Control characters come out as \xNN, byte by byte: C0 and DEL, the C1 controls (as
  // UTF-8 characters, and as stray bytes 0x80-0x9f outside valid UTF-8, which some terminals
  // take for C1) and the bidirectional controls. Everything else passes as it is.
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  const size_t size = message.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) {
        appendEscaped(line, bytes + i, 1);
      } else {
        line += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    ucs4_t character = 0;
    const int length = u8_mbtoucr(&character, bytes + i, size - i);
    if (length <= 0) {
      // Not valid UTF-8: one byte at a time.
      if (c <= 0x9f) {
        appendEscaped(line, bytes + i, 1);
      } else {
        line += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const size_t count = static_cast<size_t>(length);
    if (character <= 0x9f || isBidiControl(character)) {
      appendEscaped(line, bytes + i, count);
    } else {
      line.append(message, i, count);
    }
    i += count;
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
