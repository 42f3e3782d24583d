#pragma once
// Shared pieces of the log tests: a sink that records what it is given, and a fixture that
// opens the thresholds and puts the shipped values back afterwards.

#include "log/logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

// Records every Write call. Accepts at most `m_chunk` bytes per call (0: all), and fails
// (returns `m_failResult`) from call number `m_failOnCall` on (0: never).
class RecordingSink : public talk_base::LogSink {
 public:
  explicit RecordingSink(std::size_t chunk = 0) : m_chunk(chunk) {}

  int Write(const void* data, std::size_t length, std::size_t* written, int* error) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_offered.push_back(length);
    std::size_t take = m_chunk == 0 ? length : std::min(length, m_chunk);
    if (m_failOnCall != 0 && m_offered.size() >= m_failOnCall) {
      take = std::min(take, m_bytesOnFailure);
      m_text.append(static_cast<const char*>(data), take);
      if (written != nullptr) *written = take;
      if (error != nullptr) *error = 5;
      return m_failResult;
    }
    m_text.append(static_cast<const char*>(data), take);
    if (written != nullptr) *written = take;
    return talk_base::kLogSinkSuccess;
  }

  std::string Text() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_text;
  }
  std::vector<std::size_t> Offered() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_offered;
  }

  std::size_t m_chunk;
  std::size_t m_failOnCall = 0;
  std::size_t m_bytesOnFailure = 0;
  int m_failResult = 0;

 private:
  std::mutex m_mutex;
  std::string m_text;
  std::vector<std::size_t> m_offered;
};

class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    talk_base::SetMinSeverity(0);
    talk_base::SetConsoleSeverity(0);
    talk_base::SetContextSeverity(talk_base::Warning);
    talk_base::SetShowTimestamp(false);
  }
  void TearDown() override {
    for (talk_base::LogSink* sink : m_registered) talk_base::RemoveLogSink(sink);
    talk_base::SetMinSeverity(5);
    talk_base::SetConsoleSeverity(5);
    talk_base::SetContextSeverity(talk_base::Warning);
    talk_base::SetShowTimestamp(false);
    talk_base::SetPreferenceReader(nullptr);
    talk_base::SetClockSource(nullptr);
  }
  void Register(talk_base::LogSink* sink, int min_severity) {
    talk_base::AddLogSink(sink, min_severity);
    m_registered.push_back(sink);
  }

  std::vector<talk_base::LogSink*> m_registered;
};
