#pragma once
// The talk_base log: one-line diagnostics with a severity, the source location of the
// statement and, optionally, an error code rendered as text. A message is built in a
// LogEntry that lives for one statement; when it ends, the line goes to standard error
// (severity >= console threshold and the application's "logToStdErr" preference allows it)
// and to every registered sink whose own threshold it meets.
//
// The thresholds ship at values that let nothing through (minimum 5, console 5, context 3
// (Warning), no timestamp, no sink).
//
// Writing a message:
//
//   LOG(Warning) << "disk " << name << " is full";          // this file and line
//   LOG_E(Error, Errno, errno) << "open failed";             // with an error suffix
//   LOG_V(severity) << "...";                               // severity held in a variable
//
// A statement whose location is fixed text rather than the calling source file gives the
// file text and line number itself:
//
//   LOG_AT("common/FunConfigXMLParser", 170, talk_base::Error) << "...";
//   LOG_AT_E(file, line, talk_base::Error, talk_base::Errno, code) << "...";
//
// Every form first tests MinSeverity <= severity; when that fails no entry is built and none
// of the message, file, line or error-code expressions is evaluated. The entry itself does
// not test the minimum.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

#include "log/timeutils.h"

namespace talk_base {

enum LogSeverity : std::int32_t {
  Sensitive = 0,
  Verbose = 1,
  Info = 2,
  Warning = 3,
  Error = 4,
};

// How the error code attached to an entry is explained. Other values (2 included) show the
// bracketed code alone.
enum ErrorSource : std::int32_t {
  None = 0,
  Errno = 1,
  OSStatus = 3,
};

// "Sensitive", "Verbose", "Info", "Warning", "Error", or "<unknown>" for any other value.
const char* SeverityName(int severity);

// --- Process-wide settings (read without a lock by every statement) ---------------------

int GetMinSeverity();
void SetMinSeverity(int severity);
int GetConsoleSeverity();
void SetConsoleSeverity(int severity);
int GetContextSeverity();
void SetContextSeverity(int severity);
bool GetShowTimestamp();
void SetShowTimestamp(bool show);

// --- Sinks ------------------------------------------------------------------------------

// Result of LogSink::Write: 1 is success; any other value means the write stopped.
constexpr int kLogSinkSuccess = 1;

// An additional output for finished lines.
class LogSink {
 public:
  virtual ~LogSink();
  // Writes up to `length` bytes of `data`. Stores the number of bytes accepted in *written
  // and an error code in *error, when those pointers are non-null. Returns kLogSinkSuccess or
  // another value when the write stopped.
  virtual int Write(const void* data, std::size_t length, std::size_t* written, int* error) = 0;
};

// Writes the whole buffer to `sink`, calling Write with the unwritten remainder while bytes
// remain and each call succeeds. Stores the total accepted in *written (if non-null) and
// returns the last result, or kLogSinkSuccess when `length` is 0. A call that reports
// success but accepts nothing ends the loop (so a stuck sink cannot hang the caller), and
// a sink that claims more than it was given is counted as taking only what it was given.
int WriteFully(LogSink* sink, const void* data, std::size_t length, std::size_t* written,
               int* error);

// Registers `sink` (not owned) to receive every line whose severity is at least
// `min_severity`, after the sinks registered before it. Registering a sink that is already
// registered only changes its threshold. Sinks may be added and removed from any thread, and
// from inside a sink's own Write.
void AddLogSink(LogSink* sink, int min_severity);
// Removes `sink`; afterwards it receives no further lines. Unknown sinks are ignored.
void RemoveLogSink(LogSink* sink);

// --- Console ----------------------------------------------------------------------------

// The application's answer about one boolean preference.
struct AppBoolPreference {
  // False when the application has no identifier, so it has no preference domain.
  bool hasAppIdentifier = true;
  // The stored value; false when absent or unreadable.
  bool value = false;
};
// Reads an application-scoped boolean preference by key (the console rule asks for
// "logToStdErr"). It may be called on any thread.
using PreferenceReader = std::function<AppBoolPreference(const std::string& key)>;
// Replaces the reader; an empty function restores the default, which answers "the
// application has an identifier and the preference is absent" (so no console copy).
void SetPreferenceReader(PreferenceReader reader);

// Copies a finished line to standard error and flushes, unless the application's
// "logToStdErr" preference is absent, unreadable or false. An application without an
// identifier gets the copy.
void WriteToConsole(const std::string& line);

// --- Entries ----------------------------------------------------------------------------

// One message in the making. Construction writes the timestamp and context prefixes; the
// caller appends the message to stream(); destruction finishes the line and sends it out.
class LogEntry {
 public:
  // `file` is the call site's source path (only its base name is shown); `error_code` is
  // ignored when `error_source` is None.
  LogEntry(const char* file, int line, LogSeverity severity, ErrorSource error_source = None,
           int error_code = 0);
  ~LogEntry();
  LogEntry(const LogEntry&) = delete;
  LogEntry& operator=(const LogEntry&) = delete;

  std::ostream& stream() { return m_stream; }

 private:
  std::ostringstream m_stream;
  LogSeverity m_severity;
  std::string m_errorSuffix;
};

// Lets the guarded macros below be a single expression of type void, so they nest safely
// in if/else without braces.
struct LogVoidify {
  void operator&(std::ostream&) {}
};

}  // namespace talk_base

#define LOG_AT_E(file, line, severity, error_source, error_code)                   \
  !(::talk_base::GetMinSeverity() <= static_cast<int>(severity))                  \
      ? (void)0                                                                    \
      : ::talk_base::LogVoidify() &                                                \
            ::talk_base::LogEntry((file), (line),                                  \
                                  static_cast<::talk_base::LogSeverity>(severity), \
                                  static_cast<::talk_base::ErrorSource>(error_source), \
                                  (error_code))                                    \
                .stream()
#define LOG_AT(file, line, severity) LOG_AT_E(file, line, severity, ::talk_base::None, 0)
#define LOG_V(severity) LOG_AT(__FILE__, __LINE__, severity)
#define LOG(severity) LOG_V(::talk_base::severity)
#define LOG_E(severity, error_source, error_code) \
  LOG_AT_E(__FILE__, __LINE__, ::talk_base::severity, ::talk_base::error_source, error_code)
