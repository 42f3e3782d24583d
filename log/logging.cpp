#include "log/logging.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <utility>
#include <vector>

#include "log/CriticalSection.h"

namespace talk_base {

namespace {

// Shipped values: nothing gets through.
std::atomic<int> g_minSeverity{5};
std::atomic<int> g_consoleSeverity{5};
std::atomic<int> g_contextSeverity{Warning};
std::atomic<bool> g_showTimestamp{false};

struct SinkEntry {
  LogSink* sink;
  int minSeverity;
};

// The sink list and its lock, created on first use so a statement run from another file's
// static initialiser still finds them.
struct SinkRegistry {
  CriticalSection lock;
  std::vector<SinkEntry> sinks;
};

SinkRegistry& Registry() {
  static SinkRegistry registry;
  return registry;
}

// Created during start-up, like the start time.
[[maybe_unused]] SinkRegistry& g_registryAtStart = Registry();

std::mutex g_readerMutex;
PreferenceReader g_preferenceReader;

AppBoolPreference DefaultPreferenceReader(const std::string&) { return {}; }

AppBoolPreference ReadPreference(const std::string& key) {
  PreferenceReader reader;
  {
    std::lock_guard<std::mutex> guard(g_readerMutex);
    reader = g_preferenceReader;
  }
  return reader ? reader(key) : DefaultPreferenceReader(key);
}

// The text after the later of the last '/' and the last '\'.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

std::string ErrorText(ErrorSource source, int code) {
  switch (source) {
    case Errno: {
      char buffer[256];
      // The GNU form returns the text, which may or may not live in `buffer`; unlike
      // strerror it is safe on any thread.
      return std::string(" ") + strerror_r(code, buffer, sizeof(buffer));
    }
    case OSStatus:
      // No OSStatus tables exist here: every code is unknown and has no comment.
      return " Unknown error";
    default:
      return std::string();
  }
}

}  // namespace

const char* SeverityName(int severity) {
  switch (severity) {
    case Sensitive:
      return "Sensitive";
    case Verbose:
      return "Verbose";
    case Info:
      return "Info";
    case Warning:
      return "Warning";
    case Error:
      return "Error";
    default:
      return "<unknown>";
  }
}

int GetMinSeverity() { return g_minSeverity.load(std::memory_order_relaxed); }
void SetMinSeverity(int severity) { g_minSeverity.store(severity, std::memory_order_relaxed); }
int GetConsoleSeverity() { return g_consoleSeverity.load(std::memory_order_relaxed); }
void SetConsoleSeverity(int severity) { g_consoleSeverity.store(severity, std::memory_order_relaxed); }
int GetContextSeverity() { return g_contextSeverity.load(std::memory_order_relaxed); }
void SetContextSeverity(int severity) { g_contextSeverity.store(severity, std::memory_order_relaxed); }
bool GetShowTimestamp() { return g_showTimestamp.load(std::memory_order_relaxed); }
void SetShowTimestamp(bool show) { g_showTimestamp.store(show, std::memory_order_relaxed); }

LogSink::~LogSink() = default;

int WriteFully(LogSink* sink, const void* data, std::size_t length, std::size_t* written,
               int* error) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t total = 0;
  int result = kLogSinkSuccess;
  while (total < length) {
    std::size_t accepted = 0;
    const std::size_t remaining = length - total;
    result = sink->Write(bytes + total, remaining, &accepted, error);
    total += accepted < remaining ? accepted : remaining;
    if (result != kLogSinkSuccess || accepted == 0) break;
  }
  if (written != nullptr) *written = total;
  return result;
}

void AddLogSink(LogSink* sink, int min_severity) {
  SinkRegistry& registry = Registry();
  CritScope guard(registry.lock);
  for (SinkEntry& entry : registry.sinks) {
    if (entry.sink == sink) {
      entry.minSeverity = min_severity;
      return;
    }
  }
  registry.sinks.push_back({sink, min_severity});
}

void RemoveLogSink(LogSink* sink) {
  SinkRegistry& registry = Registry();
  CritScope guard(registry.lock);
  std::erase_if(registry.sinks, [sink](const SinkEntry& entry) { return entry.sink == sink; });
}

void SetPreferenceReader(PreferenceReader reader) {
  std::lock_guard<std::mutex> guard(g_readerMutex);
  g_preferenceReader = std::move(reader);
}

void WriteToConsole(const std::string& line) {
  const AppBoolPreference preference = ReadPreference("logToStdErr");
  if (preference.hasAppIdentifier && !preference.value) return;
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

LogEntry::LogEntry(const char* file, int line, LogSeverity severity, ErrorSource error_source,
                   int error_code)
    : m_severity(severity) {
  if (GetShowTimestamp()) {
    const std::uint32_t elapsed = ClockMs() - StartClockMs();
    m_stream << "[" << std::setfill('0') << std::setw(3) << elapsed / 1000 << ":"
             << std::setw(3) << elapsed % 1000 << "] " << std::setfill(' ');
  }
  if (severity >= GetContextSeverity()) {
    m_stream << SeverityName(severity) << "(" << BaseName(file) << ":" << line << "): ";
  }
  if (error_source != None) {
    std::ostringstream suffix;
    suffix << "[0x" << std::hex << std::setfill('0') << std::setw(8)
           << static_cast<std::uint32_t>(error_code) << "]" << ErrorText(error_source, error_code);
    m_errorSuffix = suffix.str();
  }
}

LogEntry::~LogEntry() {
  if (!m_errorSuffix.empty()) m_stream << " : " << m_errorSuffix;
  m_stream << "\n";
  const std::string text = m_stream.str();

  if (m_severity >= GetConsoleSeverity()) WriteToConsole(text);

  SinkRegistry& registry = Registry();
  CritScope guard(registry.lock);
  // A sink may add or remove sinks (itself included) from inside Write, which the recursive
  // lock allows. The line goes to the sinks registered now, each once, in this order; one
  // removed meanwhile gets nothing more, and one added meanwhile waits for the next line.
  const std::vector<SinkEntry> recipients = registry.sinks;
  for (const SinkEntry& recipient : recipients) {
    auto current = std::find_if(registry.sinks.begin(), registry.sinks.end(),
                                [&](const SinkEntry& e) { return e.sink == recipient.sink; });
    if (current == registry.sinks.end() || current->minSeverity > m_severity) continue;
    WriteFully(recipient.sink, text.data(), text.size(), nullptr, nullptr);
  }
}

}  // namespace talk_base
