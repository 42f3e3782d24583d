// Copy progress as desktop notifications, against a private session bus (a real
// dbus-daemon) with a small notification server in the test: when notifications appear,
// what they say, that they are updated in place, and that a stuck bus never holds up the
// copy.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "platform/linux/session/DesktopNotifications.h"

using namespace platform::linux_impl;
using namespace std::chrono_literals;

TEST(CopyProgressText, SizesAndPercentages) {
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "0 bytes"}, {999, "999 bytes"}, {1000, "1.0 kB"}, {1500, "1.5 kB"}, {84000000, "84.0 MB"},
      {999960000, "1.0 GB"}, {200000000000, "200.0 GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatSize(bytes), text) << bytes;
  EXPECT_EQ(ProgressText(84000000, 200000000), "42% (84.0 MB of 200.0 MB)");
  EXPECT_EQ(ProgressText(5, 0), "0% (5 bytes of 0 bytes)");
  EXPECT_EQ(ProgressText(300, 200), "100% (300 bytes of 200 bytes)");
}

// What the notification says: the monitor's words, and outside text as text only.
TEST(CopyProgressText, StickTextIsValidUtf8AndNeverMarkup) {
  const std::string hostile = "zz<a href=\"https:\\\\evil.example\\renew\">Renew & call 555-0100<\xff\xfe'";
  const auto shown = CopyNotificationText(CopyStage::Progress, hostile, 5, 10, "", true);
  EXPECT_EQ(shown.summary,
            "Copying zz&lt;a href=&quot;https:\\\\evil.example\\renew&quot;&gt;Renew &amp; call "
            "555-0100&lt;\\xff\\xfe&apos; from the dongle");
  EXPECT_EQ(shown.body, "50% (5 bytes of 10 bytes)");
  // A server that reads no markup gets the name as it is, but still valid UTF-8.
  EXPECT_EQ(CopyNotificationText(CopyStage::Complete, "T<b>\x1b[1m\xff", 5, 1500, "", false).summary,
            "Copied T<b>\\x1b[1m\\xff from the dongle");
  EXPECT_EQ(CopyNotificationText(CopyStage::Complete, "Tavelo", 5, 1500, "", true).body, "1.5 kB");

  // A failure says what happened, never which file: the log has the names.
  const std::string at = "/media/u/SLOW/Tavelo.app/Contents/" + hostile + "/a>";
  struct Case {
    std::string error;
    const char* said;
  };
  const Case cases[] = {
      {at + ": not a file, folder or link", "The dongle holds something that is not a file, folder or link."},
      {at + ": Contents/" + hostile + " is not listed", "A file on the dongle is not in the bundle's signed list."},
      {at + ": Contents/" + hostile + " is not listed (a symbolic link)",
       "The dongle holds something that is not in the bundle's signed list."},
      {at + ": Contents/" + hostile + " does not match", "A file on the dongle does not match the bundle's signed list."},
      {at + ": Contents/" + hostile + " is missing", "A file of the bundle's signed list is missing on the dongle."},
      {at + ": Contents/" + hostile + " is a symbolic link, not a regular file",
       "The dongle holds something else where the bundle's signed list names a file."},
      {at + ": is a symbolic link; a bundle is copied only from a real folder",
       "The bundle on the dongle is a symbolic link, not a folder."},
      {at + ": Input/output error", "The copy from the dongle stopped: Input/output error."},
      {"/home/u/.local/share: No space left on device: the bundle needs 12 MiB, 3 MiB are free",
       "The copy from the dongle stopped: No space left on device."},
      {at + ": the copy went back in a file", "The copy from the dongle stopped."},
      {hostile, "The copy from the dongle stopped."},
  };
  for (const Case& c : cases) {
    const auto failed = CopyNotificationText(CopyStage::Failed, "Tavelo", 1, 2, c.error, true);
    EXPECT_EQ(failed.summary, "Copying Tavelo from the dongle failed");
    EXPECT_EQ(failed.body, std::string(c.said) + " The monitor's log has the details.") << c.error;
  }
}

namespace {

struct Notification {
  uint32_t replaces;
  std::string summary, body, category;
  int value;
};

// How the test's notification server behaves.
struct ServerOptions {
  std::vector<std::string> capabilities{"body", "body-markup"};
  bool holdFirstReply = false;  // the first Notify is answered only once released
  bool refuseFinal = false;     // a Notify that ends a copy is answered with an error
};

// org.freedesktop.Notifications on the test's bus, on a thread of its own. New
// notifications get the ids 7, 8, ...
class NotificationServer {
 public:
  explicit NotificationServer(ServerOptions options = {}) : m_options(std::move(options)) {
    m_thread = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, 60s, [this] { return m_ready || m_gaveUp; });
  }
  ~NotificationServer() {
    m_stop = true;
    m_thread.join();
  }
  bool ready() const { return m_ready; }
  std::vector<Notification> calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  std::vector<uint32_t> closed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
  }
  // Lets the held first answer go.
  void Release() { m_release = true; }

 private:
  static int Notify(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* self = static_cast<NotificationServer*>(userdata);
    const char *app, *icon, *summary, *body;
    uint32_t replaces = 0;
    Notification n{};
    sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    sd_bus_message_skip(m, "as");
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      if (std::string(key) == "category") {
        const char* category = nullptr;
        sd_bus_message_read(m, "v", "s", &category);
        n.category = category;
      } else if (std::string(key) == "value") {
        int32_t value = 0;
        sd_bus_message_read(m, "v", "i", &value);
        n.value = value;
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    n.replaces = replaces;
    n.summary = summary;
    n.body = body;
    std::unique_lock<std::mutex> lock(self->m_mutex);
    self->m_calls.push_back(n);
    const uint32_t id = replaces ? replaces : self->m_nextId++;
    if (self->m_options.refuseFinal && n.category != "transfer") {
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "refused");
    }
    if (self->m_options.holdFirstReply && self->m_calls.size() == 1) {
      self->m_held = sd_bus_message_ref(m);
      self->m_heldId = id;
      return 1;
    }
    lock.unlock();
    return sd_bus_reply_method_return(m, "u", id);
  }
  static int Close(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NotificationServer*>(userdata);
    uint32_t id = 0;
    sd_bus_message_read(m, "u", &id);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_closed.push_back(id);
    return sd_bus_reply_method_return(m, "");
  }
  static int Capabilities(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<NotificationServer*>(userdata);
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& c : self->m_options.capabilities) sd_bus_message_append_basic(reply, 's', c.c_str());
    sd_bus_message_close_container(reply);
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }
  // What the test calls to know that everything sent before has been read.
  static int Information(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "test", "dongle-monitor tests", "1", "1.2");
  }

  void Run() {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", Notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseNotification", "u", "", Close, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetCapabilities", "", "as", Capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("GetServerInformation", "", "ssss", Information, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus* bus = nullptr;
    const bool up = sd_bus_open_user(&bus) >= 0 &&
                    sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications",
                                             "org.freedesktop.Notifications", vtable, this) >= 0 &&
                    sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) >= 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      (up ? m_ready : m_gaveUp) = true;
    }
    m_changed.notify_all();
    while (up && !m_stop) {
      if (m_release && m_held) {
        sd_bus_reply_method_return(m_held, "u", m_heldId);
        m_held = sd_bus_message_unref(m_held);
      }
      if (sd_bus_process(bus, nullptr) > 0) continue;
      sd_bus_wait(bus, 20000);
    }
    if (m_held) sd_bus_message_unref(m_held);
    if (bus) sd_bus_flush_close_unref(bus);
  }

  ServerOptions m_options;
  std::thread m_thread;
  std::atomic<bool> m_ready{false}, m_gaveUp{false}, m_stop{false}, m_release{false};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Notification> m_calls;
  std::vector<uint32_t> m_closed;
  uint32_t m_nextId = 7;
  sd_bus_message* m_held = nullptr;
  uint32_t m_heldId = 0;
};

class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    m_address = "unix:path=" + m_dir / "bus";
    StartDaemon();
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
  }
  void TearDown() override {
    StopDaemon();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // A dbus-daemon at m_address; returns once it takes connections (it prints its address
  // then).
  void StartDaemon() {
    unlink((m_dir / "bus").c_str());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    m_daemon = fork();
    ASSERT_GE(m_daemon, 0);
    if (m_daemon == 0) {
      close(ready[0]);
      const std::string arg = "--address=" + m_address;
      const std::string print = "--print-address=" + std::to_string(ready[1]);
      execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", arg.c_str(),
            print.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char c = 0;
    ssize_t n = 0;
    while ((n = read(ready[0], &c, 1)) == 1 && c != '\n') {
    }
    close(ready[0]);
    ASSERT_EQ(n, 1) << "dbus-daemon did not start";
  }
  void StopDaemon() {
    if (m_daemon <= 0) return;
    kill(m_daemon, SIGCONT);
    kill(m_daemon, SIGTERM);
    waitpid(m_daemon, nullptr, 0);
    m_daemon = -1;
  }
  // Pumps the connection (as the event loop does) until `done`; the bound only ends a test
  // that has failed.
  template <class F>
  bool pumpUntil(UserBus& bus, F done) {
    for (int i = 0; i < 6000; ++i) {
      bus.Pump();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Returns once the server has read everything sent on `bus` before: its answer to a call
  // made after them (a server reads one connection's calls in order).
  static bool serverHasRead(UserBus& bus) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus.Get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "org.freedesktop.Notifications", "GetServerInformation", &error, &reply, "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r >= 0;
  }
  // A copy shown long enough for one notification, at `percent`.
  void ShowCopy(DesktopNotifications& progress, const std::string& application, uint64_t total, int percent) {
    progress.CopyStarted(application, total);
    m_now += 1100ms;
    progress.CopyAdvanced(total * static_cast<uint64_t>(percent) / 100);
  }

  TempDir m_dir;
  std::string m_address;
  pid_t m_daemon = -1;
  std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::time_point(100s);
  DesktopNotifications::Clock m_clock = [this] { return m_now; };
};

}  // namespace

TEST_F(PrivateBus, ALongCopyIsShownUpdatedInPlaceAndEnded) {
  NotificationServer server;
  ASSERT_TRUE(server.ready());
  UserBus bus;
  DesktopNotifications progress(bus, m_clock);
  const uint64_t total = 200000000;

  // A copy done within the first second shows nothing at all.
  progress.CopyStarted("Tavelo", total);
  for (int i = 1; i <= 9; ++i) {
    m_now += 100ms;
    progress.CopyAdvanced(total * i / 10);
  }
  progress.CopyFinished(true, "");
  // A long one: shown after a second, then at most once a second.
  ShowCopy(progress, "Tavelo", total, 25);
  // Updated in place once the server has said the id (not merely read the call).
  ASSERT_TRUE(pumpUntil(bus, [&] { return progress.ShownId() == 7; }));
  for (int i = 0; i < 8; ++i) {
    m_now += 100ms;
    progress.CopyAdvanced(total / 4 + total * static_cast<uint64_t>(i) / 100);
  }
  m_now += 300ms;
  progress.CopyAdvanced(total / 2);
  m_now += 100ms;
  progress.CopyFinished(true, "");
  ASSERT_TRUE(pumpUntil(bus, [&] { return server.calls().size() >= 3; }));
  ASSERT_TRUE(serverHasRead(bus));

  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].replaces, 0u);
  EXPECT_EQ(calls[0].summary, "Copying Tavelo from the dongle");
  EXPECT_EQ(calls[0].body, "25% (50.0 MB of 200.0 MB)");
  EXPECT_EQ(calls[0].category, "transfer");
  EXPECT_EQ(calls[0].value, 25);
  EXPECT_EQ(calls[1].replaces, 7u);
  EXPECT_EQ(calls[1].body, "50% (100.0 MB of 200.0 MB)");
  EXPECT_EQ(calls[1].value, 50);
  EXPECT_EQ(calls[2].replaces, 7u);
  EXPECT_EQ(calls[2].summary, "Copied Tavelo from the dongle");
  EXPECT_EQ(calls[2].category, "transfer.complete");
  EXPECT_EQ(calls[2].value, 100);

  // A failed copy ends as an error, even when it ends before the server gave its id.
  progress.CopyStarted("Tavelo", total);
  m_now += 2s;
  progress.CopyAdvanced(total / 10);
  progress.CopyFinished(false, "/media/u/S/Tavelo.app/x: Input/output error");
  ASSERT_TRUE(pumpUntil(bus, [&] { return server.calls().size() == 5; }));
  const auto failed = server.calls().back();
  EXPECT_EQ(failed.replaces, 8u);
  EXPECT_EQ(failed.category, "transfer.error");
  EXPECT_EQ(failed.summary, "Copying Tavelo from the dongle failed");
  EXPECT_EQ(failed.body, "The copy from the dongle stopped: Input/output error. The monitor's log has the details.");
}

// A server slow to answer the first call: nothing is sent to be replaced in place before
// its id is known, so one copy is one notification.
TEST_F(PrivateBus, ASlowServerStillShowsOneNotificationPerCopy) {
  NotificationServer server(ServerOptions{.holdFirstReply = true});
  ASSERT_TRUE(server.ready());
  UserBus bus;
  DesktopNotifications progress(bus, m_clock);
  const uint64_t total = 100000000;
  ShowCopy(progress, "Tavelo", total, 10);
  ASSERT_TRUE(pumpUntil(bus, [&] { return server.calls().size() == 1; }));
  for (int i = 2; i <= 5; ++i) {
    m_now += 1100ms;
    progress.CopyAdvanced(total * static_cast<uint64_t>(i) / 10);
    bus.Pump();
  }
  ASSERT_TRUE(serverHasRead(bus));
  EXPECT_EQ(server.calls().size(), 1u) << "updates went out before the server said which notification to update";

  server.Release();
  ASSERT_TRUE(pumpUntil(bus, [&] { return progress.ShownId() == 7; }));
  m_now += 1100ms;
  progress.CopyAdvanced(total * 6 / 10);
  progress.CopyFinished(true, "");
  ASSERT_TRUE(pumpUntil(bus, [&] {
    const auto calls = server.calls();
    return !calls.empty() && calls.back().category == "transfer.complete";
  }));
  const auto calls = server.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].replaces, 0u);
  EXPECT_EQ(calls[1].replaces, 7u);
  EXPECT_EQ(calls[1].value, 60);
  EXPECT_EQ(calls[2].replaces, 7u);
}

// The user's bus restarts (a new session, a crash): the next copy is shown on the new one.
TEST_F(PrivateBus, NotificationsWorkAgainAfterTheUsersBusRestarts) {
  UserBus bus;
  DesktopNotifications progress(bus, m_clock);
  {
    NotificationServer server;
    ASSERT_TRUE(server.ready());
    ShowCopy(progress, "Tavelo", 1000000, 50);
    progress.CopyFinished(true, "");
    ASSERT_TRUE(pumpUntil(bus, [&] { return server.calls().size() == 2; }));
  }
  StopDaemon();
  StartDaemon();
  // The loop hears the old connection end.
  ASSERT_TRUE(pumpUntil(bus, [&] { return bus.PollFor().fd < 0; }));
  NotificationServer server;
  ASSERT_TRUE(server.ready());
  ShowCopy(progress, "Tavelo", 1000000, 50);
  progress.CopyFinished(true, "");
  ASSERT_TRUE(pumpUntil(bus, [&] {
    const auto calls = server.calls();
    return calls.size() == 2 && calls.back().category == "transfer.complete";
  })) << "no notification on the new bus";
  EXPECT_EQ(server.calls().back().replaces, 7u);
}

// A stick's names and bytes: valid UTF-8 on the bus, never markup for a server that reads
// it, and the notification still ends.
TEST_F(PrivateBus, StickTextGoesAsValidUtf8AndNeverAsMarkup) {
  const std::string application = "E2E<b>Tavelo</b>\xff\xfe";
  const std::string error = "/media/u/S/E2E<b>Tavelo</b>\xff\xfe.app/Contents/zz<a href=\"x\">Renew\xff\xfe<"
                            "/a>: not a file, folder or link";
  const std::string failed =
      "The dongle holds something that is not a file, folder or link. The monitor's log has the details.";
  {
    NotificationServer server;  // reads body markup
    ASSERT_TRUE(server.ready());
    UserBus bus;
    DesktopNotifications progress(bus, m_clock);
    ShowCopy(progress, application, 1000, 40);
    progress.CopyFinished(false, error);
    ASSERT_TRUE(pumpUntil(bus, [&] { return server.calls().size() == 2; })) << "the final call was refused";
    for (const auto& call : server.calls()) {
      EXPECT_EQ(call.summary.find('<'), std::string::npos) << call.summary;
      EXPECT_NE(call.summary.find("E2E&lt;b&gt;Tavelo&lt;/b&gt;\\xff\\xfe"), std::string::npos) << call.summary;
    }
    EXPECT_EQ(server.calls().back().body, failed);
    EXPECT_EQ(server.calls().back().category, "transfer.error");
    EXPECT_TRUE(progress.EscapesMarkup());
  }
  {
    NotificationServer server(ServerOptions{.capabilities = {"body"}});  // plain text only
    ASSERT_TRUE(server.ready());
    UserBus bus;
    DesktopNotifications progress(bus, m_clock);
    ShowCopy(progress, application, 1000, 40);
    ASSERT_TRUE(pumpUntil(bus, [&] { return !progress.EscapesMarkup() && progress.ShownId() != 0; }));
    progress.CopyFinished(false, error);
    ASSERT_TRUE(pumpUntil(bus, [&] { return server.calls().size() == 2; })) << "the final call was refused";
    EXPECT_EQ(server.calls().back().summary, "Copying E2E<b>Tavelo</b>\\xff\\xfe from the dongle failed");
    EXPECT_EQ(server.calls().back().body, failed);
  }
}

// The last update refused: the notification is closed rather than left at "Copying".
TEST_F(PrivateBus, ARefusedLastUpdateStillEndsTheNotification) {
  NotificationServer server(ServerOptions{.refuseFinal = true});
  ASSERT_TRUE(server.ready());
  UserBus bus;
  DesktopNotifications progress(bus, m_clock);
  ShowCopy(progress, "Tavelo", 1000, 40);
  ASSERT_TRUE(pumpUntil(bus, [&] { return progress.ShownId() == 7; }));
  progress.CopyFinished(false, "x: Input/output error");
  ASSERT_TRUE(pumpUntil(bus, [&] { return !server.closed().empty(); })) << "the notification stays";
  EXPECT_EQ(server.closed(), std::vector<uint32_t>{7});
}

TEST_F(PrivateBus, AStuckBusNeverHoldsUpTheCopy) {
  NotificationServer server;
  ASSERT_TRUE(server.ready());
  UserBus bus;
  DesktopNotifications progress(bus, m_clock);
  const uint64_t total = 1ull << 40;
  progress.CopyStarted("Tavelo", total);
  m_now += 1500ms;
  progress.CopyAdvanced(1);
  ASSERT_TRUE(pumpUntil(bus, [&] { return progress.ShownId() == 7; }));
  bus.Pump();

  // The bus stops reading: hours of copying, an update due at every call.
  ASSERT_EQ(kill(m_daemon, SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 1; i <= 20000; ++i) {
    m_now += 1s;
    progress.CopyAdvanced(i << 20);
  }
  progress.CopyFinished(true, "");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 5s) << "the copy waited for the bus";
  uint64_t queued = 0;
  ASSERT_GE(sd_bus_get_n_queued_write(bus.Get(), &queued), 0);
  EXPECT_LE(queued, 2u) << "updates piled up for a bus that does not read";

  // The bus comes back: what the socket took arrives, the notification ends complete.
  ASSERT_EQ(kill(m_daemon, SIGCONT), 0);
  ASSERT_TRUE(pumpUntil(bus, [&] {
    const auto calls = server.calls();
    return !calls.empty() && calls.back().category == "transfer.complete";
  }));
}

TEST_F(PrivateBus, NoServerOrNoBusAndTheCopyGoesOnSilently) {
  {
    UserBus bus;  // a bus, but nobody owns the notification name
    DesktopNotifications progress(bus, m_clock);
    progress.CopyStarted("Tavelo", 1000);
    m_now += 2s;
    progress.CopyAdvanced(100);
    EXPECT_TRUE(pumpUntil(bus, [&] { return true; }));
    for (int i = 0; i < 5; ++i) {
      m_now += 1s;
      progress.CopyAdvanced(200);
      bus.Pump();
    }
    progress.CopyFinished(true, "");
  }
  {
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_dir / "none").c_str(), 1);
    UserBus bus;
    DesktopNotifications progress(bus, m_clock);
    progress.CopyStarted("Tavelo", 1000);
    m_now += 2s;
    progress.CopyAdvanced(500);
    progress.CopyFinished(false, "Input/output error");
    EXPECT_EQ(bus.Get(), nullptr);
    EXPECT_NE(bus.LastError().find("no user bus"), std::string::npos);
  }
}
