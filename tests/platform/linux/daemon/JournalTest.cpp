// The log under the journal: one native entry per line, with its event's MESSAGE_ID and
// fields; and the stream form, unchanged, when standard error is not the journal.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "log/PrintableText.h"
#include "platform/linux/daemon/JournalEvents.h"
#include "platform/linux/daemon/SystemLog.h"
#include "tests/support/TempDir.h"

namespace {

using platform::LogEvent;
using platform::LogEventKind;
using platform::LogSeverity;
using platform::linux_impl::LinuxSystemLog;

std::vector<std::vector<std::string>> g_entries;

int CapturingJournal(const struct iovec* fields, int count) {
  std::vector<std::string> entry;
  for (int i = 0; i < count; ++i) entry.emplace_back(static_cast<const char*>(fields[i].iov_base), fields[i].iov_len);
  g_entries.push_back(entry);
  return 0;
}

// Standard error goes to a file for the test's length; with `journal` JOURNAL_STREAM names it.
class StderrFile {
 public:
  explicit StderrFile(bool journal) : m_env("JOURNAL_STREAM", nullptr) {
    m_path = m_dir / "stderr";
    const int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    struct stat st{};
    fstat(fd, &st);
    close(fd);
    if (journal) setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
  }
  ~StderrFile() {
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
  }
  std::string Text() const { return readText(m_path); }

 private:
  TempDir m_dir;
  ScopedEnv m_env;
  std::string m_path;
  int m_saved = -1;
};

LogEvent HostileRefusal() {
  LogEvent event(LogEventKind::kRefused);
  event.label = std::string("TA\nVE\"LO\xe2\x80\xae\xff\x01", 12) + std::string(1, '\0') + "x";
  event.mountPoint = "/media/u/TAVELO";
  event.profile = 2;
  event.bundleName = "Tavelo.app";
  event.reason = "key withdrawn";
  event.keyNumber = "03020100EFBEADDE";
  event.copyBytes = 4096;
  return event;
}

TEST(JournalEntries, EachLineIsOneEntryWithItsPriorityAndItsEventsFieldsAsTheyAre) {
  g_entries.clear();
  StderrFile err(true);
  const std::string message = "Refused /media/u/TA\nVE\xe2\x80\xaeLO/Tavelo.app: key withdrawn";
  {
    LinuxSystemLog log(CapturingJournal);
    EXPECT_TRUE(log.KeepsEvents());
    log.Log(LogSeverity::kInfo, "Ready to launch Tavelo");
    log.Event(LogSeverity::kWarning, message, HostileRefusal());
  }
  EXPECT_EQ(err.Text(), "");  // nothing on the stream
  ASSERT_EQ(g_entries.size(), 2u);
  EXPECT_EQ(g_entries[0], (std::vector<std::string>{"MESSAGE=Ready to launch Tavelo", "PRIORITY=6",
                                                     "SYSLOG_IDENTIFIER=dongle-monitor"}));
  const std::vector<std::string> expected = {
      "MESSAGE=" + talk_base::PrintableText(message),
      "PRIORITY=4",
      "SYSLOG_IDENTIFIER=dongle-monitor",
      "MESSAGE_ID=d1e2bd22fcdf46dbafa15934dd4813c9",
      "DONGLE_VERDICT=refused",
      "DONGLE_LABEL=" + *HostileRefusal().label,
      "DONGLE_MOUNT_POINT=/media/u/TAVELO",
      "DONGLE_PROFILE=2",
      "DONGLE_BUNDLE=Tavelo.app",
      "DONGLE_REASON=key withdrawn",
      "DONGLE_KEY=03020100EFBEADDE",
      "DONGLE_COPY_BYTES=4096",
  };
  EXPECT_EQ(g_entries[1], expected);
  // The message is one printable line, as on the stream.
  EXPECT_EQ(g_entries[1][0].find('\n'), std::string::npos);
}

// Not under the journal: the line of an event is the line Log writes, byte for byte, and the
// journal is never asked.
TEST(JournalEntries, WithoutTheJournalTheStreamLineIsUnchanged) {
  g_entries.clear();
  StderrFile err(false);
  const std::string message = "Refused /media/u/TA\nVE\xe2\x80\xaeLO/Tavelo.app: key withdrawn";
  {
    LinuxSystemLog log(CapturingJournal);
    EXPECT_FALSE(log.KeepsEvents());
    log.Log(LogSeverity::kWarning, message);
    log.Event(LogSeverity::kWarning, message, HostileRefusal());
  }
  EXPECT_TRUE(g_entries.empty());
  const std::string text = err.Text();
  const size_t split = text.find('\n');
  ASSERT_NE(split, std::string::npos);
  const std::string first = text.substr(0, split + 1), second = text.substr(split + 1);
  // "YYYY-MM-DD HH:MM:SS.mmm " differs; the rest is the same bytes.
  ASSERT_GT(first.size(), 24u);
  EXPECT_EQ(first.substr(24), second.substr(24));
  EXPECT_TRUE(first.ends_with("] " + talk_base::PrintableText(message) + "\n")) << first;
}

// Each kind has its own identifier and verdict, for ever: 128-bit, as systemd-id128 makes them.
TEST(JournalEntries, EveryKindHasItsOwnMessageIdAndVerdict) {
  const auto& kinds = platform::linux_impl::JournalEventKinds();
  ASSERT_EQ(kinds.size(), static_cast<size_t>(LogEventKind::kAlert) + 1);
  std::set<std::string> ids, verdicts;
  for (size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(kinds[i].kind), i);
    const std::string id = kinds[i].messageId;
    EXPECT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
    verdicts.insert(kinds[i].verdict);
  }
  EXPECT_EQ(ids.size(), kinds.size());
  EXPECT_EQ(verdicts.size(), kinds.size());
}

// The catalog explains every event and nothing else: each MESSAGE_ID the log writes has an
// entry with a subject, its definer and documentation, and a body.
TEST(JournalCatalog, HasOneCompleteEntryForEachMessageId) {
  std::istringstream catalog(readText(DM_CATALOG));
  std::map<std::string, std::map<std::string, std::string>> entries;
  std::string current;
  for (std::string line; std::getline(catalog, line);) {
    if (line.starts_with("-- ")) {
      current = line.substr(3);
      EXPECT_FALSE(entries.contains(current)) << current << " twice";
      entries[current];
    } else if (!current.empty()) {
      const size_t colon = line.find(": ");
      auto& entry = entries[current];
      if (colon != std::string::npos && !entry.contains("body") && line.find(' ') > colon) {
        entry[line.substr(0, colon)] = line.substr(colon + 2);
      } else if (!line.empty()) {
        entry["body"] += line + "\n";
      }
    }
  }
  std::set<std::string> ids;
  for (const auto& kind : platform::linux_impl::JournalEventKinds()) {
    ids.insert(kind.messageId);
    ASSERT_TRUE(entries.contains(kind.messageId)) << kind.verdict << " has no catalog entry";
    const auto& entry = entries[kind.messageId];
    EXPECT_TRUE(entry.contains("Subject")) << kind.verdict;
    EXPECT_EQ(entry.contains("Defined-By") ? entry.at("Defined-By") : "", "dongle-monitor") << kind.verdict;
    EXPECT_TRUE(entry.contains("Documentation") && entry.at("Documentation").starts_with("man:dongle-monitor(1)"))
        << kind.verdict;
    EXPECT_TRUE(entry.contains("body")) << kind.verdict;
  }
  for (const auto& [id, entry] : entries) EXPECT_TRUE(ids.contains(id)) << id << " is no event of the log";
}

// journalctl itself takes the catalog: it builds its database in a root of its own without a
// complaint and then lists every identifier with its subject.
TEST(JournalCatalog, JournalctlBuildsAndListsIt) {
  if (access("/usr/bin/journalctl", X_OK) != 0 && access("/bin/journalctl", X_OK) != 0) {
    GTEST_SKIP() << "no journalctl";
  }
  TempDir root;
  std::filesystem::create_directories(root / "usr/lib/systemd/catalog");
  std::filesystem::copy_file(DM_CATALOG, root / "usr/lib/systemd/catalog/dongle-monitor.catalog");
  const auto run = [](const std::string& command, std::string& output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    return pclose(pipe);
  };
  std::string updated, listed;
  ASSERT_EQ(run("journalctl --root='" + root.path() + "' --update-catalog", updated), 0) << updated;
  EXPECT_EQ(updated, "");
  ASSERT_EQ(run("journalctl --root='" + root.path() + "' --list-catalog", listed), 0) << listed;
  for (const auto& kind : platform::linux_impl::JournalEventKinds()) {
    EXPECT_NE(listed.find(std::string(kind.messageId) + " dongle-monitor: "), std::string::npos)
        << kind.verdict << "\n" << listed;
  }
}

}  // namespace
