#include "log/logging.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/log/LogTestSupport.h"

namespace {

using talk_base::ErrorSource;
using talk_base::LogSeverity;

// Plain TEST rather than the fixture, whose SetUp would overwrite the values checked here. The
// order of tests does not matter, because TearDown of the fixture restores the same 5, 5, 3 and
// false.
TEST(LogShipped, DefaultsLetNothingThroughAndEvaluateNothing) {
  EXPECT_EQ(talk_base::GetMinSeverity(), 5);
  EXPECT_EQ(talk_base::GetConsoleSeverity(), 5);
  EXPECT_EQ(talk_base::GetContextSeverity(), 3);
  EXPECT_FALSE(talk_base::GetShowTimestamp());

  RecordingSink sink;
  talk_base::AddLogSink(&sink, talk_base::Sensitive);
  int evaluated = 0;
  // Counts each evaluation of an operand, so a final 0 proves that the guard skips the file, line,
  // source and code arguments as well as the streamed text.
  auto touch = [&evaluated](auto value) {
    ++evaluated;
    return value;
  };
  LOG(Error) << touch("message");
  LOG_AT_E(touch("file.cc"), touch(1), talk_base::Error, touch(talk_base::Errno), touch(2))
      << touch(3);
  talk_base::RemoveLogSink(&sink);
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(sink.Text(), "");
}

TEST(LogSeverityNames, FixedNamesAndUnknown) {
  const std::pair<int, const char*> cases[] = {
      {0, "Sensitive"}, {1, "Verbose"},    {2, "Info"},       {3, "Warning"},
      {4, "Error"},     {5, "<unknown>"}, {9, "<unknown>"}, {-1, "<unknown>"},
  };
  for (const auto& [severity, name] : cases) EXPECT_STREQ(talk_base::SeverityName(severity), name);
}

using LogLine = LogFixture;

// The prefix with name, file and line appears when severity is at least contextSeverity: Info (2)
// against 3 gives a bare x, Sensitive (0) against 0 gets the prefix. The file is cut after its
// last slash or backslash, so /dir/ leaves an empty name.
TEST_F(LogLine, LayoutTable) {
  struct Case {
    const char* file;
    int severity;
    int contextSeverity;
    int source;
    // A source other than None appends the code as eight hex digits of its 32-bit pattern, so -43
    // reads 0xffffffd5. Errno adds the strerror text, sources 2 and 7 add nothing more, and with
    // None even code 99 leaves no trace.
    int code;
    std::string expected;
  } cases[] = {
      {"/a/b/c.cc", talk_base::Info, 3, talk_base::None, 0, "x\n"},
      {"/a/b/c.cc", talk_base::Warning, 3, talk_base::None, 0, "Warning(c.cc:7): x\n"},
      {"/a/b/c.cc", talk_base::Error, 3, talk_base::None, 0, "Error(c.cc:7): x\n"},
      {"C:\\src\\d.cc", talk_base::Error, 3, talk_base::None, 0, "Error(d.cc:7): x\n"},
      {"a\\b/c\\e.cc", talk_base::Error, 3, talk_base::None, 0, "Error(e.cc:7): x\n"},
      {"plain.cc", talk_base::Warning, 3, talk_base::None, 0, "Warning(plain.cc:7): x\n"},
      {"/dir/", talk_base::Warning, 3, talk_base::None, 0, "Warning(:7): x\n"},
      {"/a/b/c.cc", 9, 3, talk_base::None, 0, "<unknown>(c.cc:7): x\n"},
      {"/a/b/c.cc", -1, -5, talk_base::None, 0, "<unknown>(c.cc:7): x\n"},
      {"/a/b/c.cc", talk_base::Sensitive, 0, talk_base::None, 0, "Sensitive(c.cc:7): x\n"},
      {"/a/b/c.cc", talk_base::Info, 3, talk_base::None, 99, "x\n"},
      {"/a/b/c.cc", talk_base::Info, 3, talk_base::Errno, 2,
       std::string("x : [0x00000002] ") + strerror(2) + "\n"},
      {"/a/b/c.cc", talk_base::Info, 3, 2, 255, "x : [0x000000ff]\n"},
      {"/a/b/c.cc", talk_base::Info, 3, 7, -1, "x : [0xffffffff]\n"},
      {"/a/b/c.cc", talk_base::Info, 3, talk_base::OSStatus, -43,
       "x : [0xffffffd5] Unknown error\n"},
      {"/a/b/c.cc", talk_base::Warning, 3, talk_base::Errno, 13,
       std::string("Warning(c.cc:7): x : [0x0000000d] ") + strerror(13) + "\n"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    // Both this guard and the sink's threshold go down to -10 because the row with severity -1
    // would be dropped at the fixture's 0.
    talk_base::SetMinSeverity(-10);
    talk_base::SetContextSeverity(c.contextSeverity);
    talk_base::AddLogSink(&sink, -10);
    LOG_AT_E(c.file, 7, c.severity, c.source, c.code) << "x";
    talk_base::RemoveLogSink(&sink);
    EXPECT_EQ(sink.Text(), c.expected) << c.file << " severity " << c.severity;
  }
}

TEST_F(LogLine, StreamTakesTextAndNumbers) {
  RecordingSink sink;
  Register(&sink, talk_base::Sensitive);
  LOG(Info) << "count=" << 42 << " ratio=" << 0.5 << " big=" << 1234567890123LL;
  EXPECT_EQ(sink.Text(), "count=42 ratio=0.5 big=1234567890123\n");
}

TEST_F(LogLine, ExplicitFileTextAndLine) {
  RecordingSink sink;
  Register(&sink, talk_base::Sensitive);
  LOG_AT("common/FunConfigXMLParser", 170, talk_base::Error) << "parse failed";
  EXPECT_EQ(sink.Text(), "Error(FunConfigXMLParser:170): parse failed\n");
}

TEST_F(LogLine, CallSiteLocation) {
  RecordingSink sink;
  Register(&sink, talk_base::Sensitive);
  // The LOG statement must stay directly below, since its line number is computed here as one more
  // than this one.
  const int line = __LINE__ + 1;
  LOG(Warning) << "here";
  EXPECT_EQ(sink.Text(), "Warning(LogTest.cpp:" + std::to_string(line) + "): here\n");
}

TEST_F(LogLine, GuardFollowsMinSeverity) {
  RecordingSink sink;
  Register(&sink, talk_base::Sensitive);
  talk_base::SetMinSeverity(talk_base::Warning);
  int evaluated = 0;
  // Info (2) is below Warning (3), so this increment never runs and the next statement prints 1,
  // not 2.
  LOG(Info) << ++evaluated;
  LOG(Warning) << ++evaluated;
  EXPECT_EQ(evaluated, 1);
  EXPECT_EQ(sink.Text(), "Warning(LogTest.cpp:" + std::to_string(__LINE__ - 2) + "): 1\n");
  // The macro is one expression, so it nests in if/else without braces.
  if (evaluated == 0)
    LOG(Error) << "not taken";
  else
    ++evaluated;
  EXPECT_EQ(evaluated, 2);
}

std::uint32_t g_fakeElapsed = 0;
// Adding to the real start time makes the elapsed time the logger shows equal g_fakeElapsed. The
// sum may wrap in 32 bits, and the unsigned difference undoes that, which lets 0xffffffff be
// tested.
std::uint32_t FakeClock() { return talk_base::StartClockMs() + g_fakeElapsed; }

TEST_F(LogLine, TimestampPrefix) {
  // Seconds, padded to at least three digits, then milliseconds: 65432 gives 065:432 and 1000005
  // gives 1000:005. 0xffffffff is 4294967295, so treating the elapsed time as signed would break
  // the last row.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {65432, "[065:432] "},
      {1234, "[001:234] "},
      {5, "[000:005] "},
      {1000005, "[1000:005] "},
      {0xffffffffu, "[4294967:295] "},
  };
  talk_base::SetClockSource(&FakeClock);
  talk_base::SetShowTimestamp(true);
  for (const auto& [elapsed, prefix] : cases) {
    RecordingSink sink;
    talk_base::AddLogSink(&sink, talk_base::Sensitive);
    g_fakeElapsed = elapsed;
    LOG_AT("/a/b/c.cc", 7, talk_base::Warning) << "x " << 5;
    talk_base::RemoveLogSink(&sink);
    EXPECT_EQ(sink.Text(), prefix + "Warning(c.cc:7): x 5\n");
  }
}

TEST(LogClock, ClockMsIsWallClockMillisecondsIn32Bits) {
  timeval before{};
  gettimeofday(&before, nullptr);
  const std::uint32_t now = talk_base::ClockMs();
  // The casts come before the multiplication so that seconds times 1000 wraps modulo 2^32,
  // matching the 32-bit clock; the unsigned difference below stays small even if the clock wraps
  // between the two readings.
  const std::uint32_t expected =
      static_cast<std::uint32_t>(before.tv_sec) * 1000u + static_cast<std::uint32_t>(before.tv_usec) / 1000u;
  EXPECT_LT(now - expected, 1000u);
  EXPECT_EQ(talk_base::StartClockMs(), talk_base::StartClockMs());
  EXPECT_LE(now - talk_base::StartClockMs(), 3600u * 1000u);
}

using LogSinks = LogFixture;

TEST_F(LogSinks, ThresholdAndRegistrationOrder) {
  // Both sinks record into one journal so the order of delivery shows.
  struct JournalSink : talk_base::LogSink {
    JournalSink(std::string* journal, char tag) : m_journal(journal), m_tag(tag) {}
    int Write(const void* data, std::size_t length, std::size_t* written, int*) override {
      *m_journal += m_tag;
      m_journal->append(static_cast<const char*>(data), length);
      if (written != nullptr) *written = length;
      return talk_base::kLogSinkSuccess;
    }
    std::string* m_journal;
    char m_tag;
  };
  std::string journal;
  JournalSink errorsOnly(&journal, 'E');
  JournalSink everything(&journal, 'A');
  Register(&errorsOnly, talk_base::Error);
  Register(&everything, talk_base::Sensitive);
  LOG_AT("f.cc", 1, talk_base::Info) << "i";
  LOG_AT("f.cc", 2, talk_base::Warning) << "w";
  LOG_AT("f.cc", 3, talk_base::Error) << "e";
  EXPECT_EQ(journal, "Ai\nAWarning(f.cc:2): w\nEError(f.cc:3): e\nAError(f.cc:3): e\n");

  // Registering again only moves the threshold; removing stops delivery.
  journal.clear();
  // A second entry instead of a changed threshold would deliver the line twice and show as two
  // Eagain lines.
  talk_base::AddLogSink(&errorsOnly, talk_base::Info);
  talk_base::RemoveLogSink(&everything);
  LOG_AT("f.cc", 4, talk_base::Info) << "again";
  EXPECT_EQ(journal, "Eagain\n");
  talk_base::RemoveLogSink(&errorsOnly);
  talk_base::RemoveLogSink(&errorsOnly);  // unknown now: ignored
  LOG_AT("f.cc", 5, talk_base::Error) << "gone";
  EXPECT_EQ(journal, "Eagain\n");
}

TEST_F(LogSinks, ThreeBytesPerCallTakesFourCalls) {
  RecordingSink sink(3);
  Register(&sink, talk_base::Sensitive);
  LOG_AT("f.cc", 1, talk_base::Info) << "123456789";  // 10 bytes with the newline
  EXPECT_EQ(sink.Text(), "123456789\n");
  // Each call offers all that is left: 10, then 7, 4 and 1 as three bytes are taken each time.
  EXPECT_EQ(sink.Offered(), (std::vector<std::size_t>{10, 7, 4, 1}));
}

TEST_F(LogSinks, FailingSinkGetsNoFurtherCallsAndOthersStillDo) {
  RecordingSink failing(3);
  failing.m_failOnCall = 1;
  failing.m_bytesOnFailure = 2;
  RecordingSink after;
  Register(&failing, talk_base::Sensitive);
  Register(&after, talk_base::Sensitive);
  LOG_AT("f.cc", 1, talk_base::Info) << "123456789";
  EXPECT_EQ(failing.Offered(), (std::vector<std::size_t>{10}));
  EXPECT_EQ(failing.Text(), "12");
  EXPECT_EQ(after.Text(), "123456789\n");
  // The next line is tried again from the start.
  LOG_AT("f.cc", 2, talk_base::Info) << "z";
  EXPECT_EQ(failing.Offered(), (std::vector<std::size_t>{10, 2}));
}

TEST_F(LogSinks, SinkMayLogAndUnregisterFromInsideWrite) {
  // Re-entering the log on the same thread must not deadlock (the lock is recursive), and a
  // sink removing itself mid-loop must not upset the loop.
  struct ReentrantSink : talk_base::LogSink {
    int Write(const void* data, std::size_t length, std::size_t* written, int*) override {
      m_text.append(static_cast<const char*>(data), length);
      if (written != nullptr) *written = length;
      // The count rises before the nested statement, so the inner Write sees 2 and does not log
      // again; otherwise the recursion would not end.
      if (++m_calls == 1) {
        LOG_AT("inner.cc", 9, talk_base::Warning) << "from inside";
        talk_base::RemoveLogSink(this);
      }
      return talk_base::kLogSinkSuccess;
    }
    std::string m_text;
    int m_calls = 0;
  };
  ReentrantSink reentrant;
  RecordingSink last;
  Register(&reentrant, talk_base::Sensitive);
  Register(&last, talk_base::Sensitive);
  LOG_AT("outer.cc", 1, talk_base::Warning) << "outer";
  EXPECT_EQ(reentrant.m_text, "Warning(outer.cc:1): outer\nWarning(inner.cc:9): from inside\n");
  // The nested line is delivered to both sinks before the outer loop moves on, so the last sink
  // sees it first.
  EXPECT_EQ(last.Text(), "Warning(inner.cc:9): from inside\nWarning(outer.cc:1): outer\n");
}

TEST_F(LogSinks, EverySinkRegisteredWhenTheLineEndsGetsItOnce) {
  // A sink whose Write runs `action` on its first call, and counts its calls per line.
  struct ActingSink : talk_base::LogSink {
    int Write(const void* data, std::size_t length, std::size_t* written, int*) override {
      m_text.append(static_cast<const char*>(data), length);
      if (written != nullptr) *written = length;
      if (++m_calls == 1 && m_action) m_action();
      return talk_base::kLogSinkSuccess;
    }
    std::function<void()> m_action;
    std::string m_text;
    int m_calls = 0;
  };
  {
    // Removing itself and an earlier sink must not make the next sink miss the line.
    ActingSink first, remover, next;
    // Walking the list by index would fail here: with the sinks at 0, 1 and 2, removing two moves
    // next to 0 while the loop goes on at 2.
    remover.m_action = [&] {
      talk_base::RemoveLogSink(&first);
      talk_base::RemoveLogSink(&remover);
    };
    Register(&first, talk_base::Sensitive);
    Register(&remover, talk_base::Sensitive);
    Register(&next, talk_base::Sensitive);
    LOG_AT("f.cc", 1, talk_base::Info) << "line";
    EXPECT_EQ(first.m_text, "line\n");
    EXPECT_EQ(remover.m_text, "line\n");
    EXPECT_EQ(next.m_text, "line\n");
    talk_base::RemoveLogSink(&next);
  }
  {
    // Two sinks that remove and re-add themselves inside Write: each gets the line once, and
    // the loop ends.
    ActingSink a, b;
    for (ActingSink* sink : {&a, &b}) {
      // A re-added sink is registered again while the line is still going out, so a loop over the
      // live list could meet it twice.
      sink->m_action = [sink] {
        talk_base::RemoveLogSink(sink);
        talk_base::AddLogSink(sink, talk_base::Sensitive);
      };
      Register(sink, talk_base::Sensitive);
    }
    LOG_AT("f.cc", 2, talk_base::Info) << "once";
    EXPECT_EQ(a.m_calls, 1);
    EXPECT_EQ(b.m_calls, 1);
    talk_base::RemoveLogSink(&a);
    talk_base::RemoveLogSink(&b);
  }
  {
    // A sink removed by an earlier one before its turn gets nothing more (it may be gone).
    ActingSink remover, removed;
    remover.m_action = [&] { talk_base::RemoveLogSink(&removed); };
    Register(&remover, talk_base::Sensitive);
    Register(&removed, talk_base::Sensitive);
    LOG_AT("f.cc", 3, talk_base::Info) << "x";
    // Holds only if registration is checked at each sink's turn; walking a copy taken at the start
    // would still call it.
    EXPECT_EQ(removed.m_calls, 0);
    talk_base::RemoveLogSink(&remover);
  }
}

TEST(LogWriteFully, EdgeCases) {
  RecordingSink untouched;
  std::size_t written = 99;
  EXPECT_EQ(talk_base::WriteFully(&untouched, "", 0, &written, nullptr), talk_base::kLogSinkSuccess);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(untouched.Offered().empty());

  RecordingSink chunked(4);
  EXPECT_EQ(talk_base::WriteFully(&chunked, "abcdefghij", 10, &written, nullptr), 1);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(chunked.Text(), "abcdefghij");

  RecordingSink failing(4);
  // Call 1 takes 4 bytes and call 2 takes 1 before failing, so 5 are reported; the sink's result 3
  // and its error code pass through unchanged.
  failing.m_failOnCall = 2;
  failing.m_bytesOnFailure = 1;
  failing.m_failResult = 3;
  int error = 0;
  EXPECT_EQ(talk_base::WriteFully(&failing, "abcdefghij", 10, &written, &error), 3);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(error, 5);

  // A sink that claims success but takes nothing, or claims more than it was offered.
  struct StuckSink : talk_base::LogSink {
    int Write(const void*, std::size_t length, std::size_t* written, int*) override {
      ++m_calls;
      // A claim of 0 reports no progress, which must end the loop or it would spin forever; 100
      // reports 103 of 3 bytes, which must be cut to 3 or the remaining length would wrap below
      // zero.
      if (written != nullptr) *written = m_claim == 0 ? 0 : length + m_claim;
      return talk_base::kLogSinkSuccess;
    }
    std::size_t m_claim = 0;
    int m_calls = 0;
  };
  StuckSink stuck;
  EXPECT_EQ(talk_base::WriteFully(&stuck, "abc", 3, &written, nullptr), 1);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stuck.m_calls, 1);
  StuckSink greedy;
  greedy.m_claim = 100;
  EXPECT_EQ(talk_base::WriteFully(&greedy, "abc", 3, &written, nullptr), 1);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(greedy.m_calls, 1);
}

// Runs `body` with file descriptor 2 redirected to a temporary file; returns what reached it.
std::string CaptureStderr(const std::function<void()>& body) {
  FILE* capture = tmpfile();
  EXPECT_NE(capture, nullptr);
  // Text already buffered must reach the real stderr before descriptor 2 is swapped, and the
  // second flush must run before it is swapped back, or output lands on the wrong side.
  fflush(stderr);
  const int saved = dup(2);
  dup2(fileno(capture), 2);
  body();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  // The file offset is shared with descriptor 2 and stands behind the written text, so reading
  // without a rewind would find nothing.
  rewind(capture);
  char buffer[256];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), capture)) > 0) text.append(buffer, n);
  fclose(capture);
  return text;
}

using LogConsole = LogFixture;

TEST_F(LogConsole, PreferenceDecidesTheCopy) {
  struct Case {
    const char* name;
    bool installReader;
    // The rows show how the two values combine: {true, false} stops the copy, {true, true} and
    // {false, false} allow it, so the second counts just when the first is true.
    talk_base::AppBoolPreference answer;
    int consoleSeverity;
    std::string expected;
  } cases[] = {
      {"default reader: absent", false, {}, 0, ""},
      {"absent", true, {true, false}, 0, ""},
      {"false", true, {true, false}, 0, ""},
      {"true", true, {true, true}, 0, "Warning(c.cc:7): x\n"},
      {"no identifier", true, {false, false}, 0, "Warning(c.cc:7): x\n"},
      {"true but below console threshold", true, {true, true}, talk_base::Error, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> keys;
    if (c.installReader) {
      // keys lives for one iteration; the next pass or TearDown replaces this reader before
      // another line could be logged through it.
      talk_base::SetPreferenceReader([&keys, answer = c.answer](const std::string& key) {
        keys.push_back(key);
        return answer;
      });
    } else {
      talk_base::SetPreferenceReader(nullptr);
    }
    talk_base::SetConsoleSeverity(c.consoleSeverity);
    RecordingSink sink;
    talk_base::AddLogSink(&sink, talk_base::Sensitive);
    const std::string console =
        CaptureStderr([] { LOG_AT("/a/b/c.cc", 7, talk_base::Warning) << "x"; });
    talk_base::RemoveLogSink(&sink);
    EXPECT_EQ(console, c.expected) << c.name;
    // The sinks get the line whatever the console does.
    EXPECT_EQ(sink.Text(), "Warning(c.cc:7): x\n") << c.name;
    // One key also means one lookup per line. The row blocked by the console threshold is left
    // out, so whether the reader is asked there stays open.
    if (c.installReader && c.consoleSeverity == 0) {
      EXPECT_EQ(keys, std::vector<std::string>{"logToStdErr"}) << c.name;
    }
  }
}

TEST_F(LogConsole, WriteToConsoleCopiesTheLineAsGiven) {
  talk_base::SetPreferenceReader([](const std::string&) { return talk_base::AppBoolPreference{true, true}; });
  EXPECT_EQ(CaptureStderr([] { talk_base::WriteToConsole("exact line\n"); }), "exact line\n");
}

}  // namespace
