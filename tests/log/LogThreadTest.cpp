#include "log/logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/log/LogTestSupport.h"

namespace {

using LogThreads = LogFixture;

// Entries built on several threads while sinks come and go: every line a sink receives is
// whole, and a sink registered throughout receives every line.
TEST_F(LogThreads, ConcurrentStatementsAndRegistrations) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  RecordingSink steady;
  Register(&steady, talk_base::Sensitive);
  std::atomic<bool> stop{false};
  std::thread churn([&stop] {
    RecordingSink transient;
    while (!stop.load()) {
      talk_base::AddLogSink(&transient, talk_base::Info);
      talk_base::SetShowTimestamp(false);
      talk_base::RemoveLogSink(&transient);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LOG_AT("t.cc", t, talk_base::Info) << "line " << t << "-" << i;
    });
  }
  for (std::thread& w : writers) w.join();
  stop = true;
  churn.join();

  const std::string text = steady.Text();
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    // Two interleaved lines would leave a piece that does not begin with this text.
    EXPECT_EQ(text.compare(start, 5, "line "), 0);
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
