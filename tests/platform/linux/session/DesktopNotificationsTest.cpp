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
#include <map>
#include <mutex>
#include <thread>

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

namespace {

struct Notification {
  uint32_t replaces;
  std::string summary, body, category;
  int value;
};

// org.freedesktop.Notifications on the test's bus, on a thread of its own.
class NotificationServer {
 public:
  NotificationServer() {
    m_thread = std::thread([this] { Run(); });
    for (int i = 0; i < 1000 && !m_ready; ++i) std::this_thread::sleep_for(10ms);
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

 private:
  static int Notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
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
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_calls.push_back(n);
    return sd_bus_reply_method_return(m, "u", replaces ? replaces : 7u);
  }

  void Run() {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", Notify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    sd_bus* bus = nullptr;
    // The daemon may still be starting on a busy machine: try again for a while.
    for (int i = 0; i < 200 && !m_stop && !m_ready; ++i) {
      if (bus) bus = sd_bus_flush_close_unref(bus);
      if (sd_bus_open_user(&bus) >= 0 &&
          sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                   vtable, this) >= 0 &&
          sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) >= 0) {
        m_ready = true;
      } else {
        std::this_thread::sleep_for(50ms);
      }
    }
    if (!m_ready) {
      if (bus) sd_bus_flush_close_unref(bus);
      return;
    }
    while (!m_stop) {
      if (sd_bus_process(bus, nullptr) > 0) continue;
      sd_bus_wait(bus, 50000);
    }
    sd_bus_flush_close_unref(bus);
  }

  std::thread m_thread;
  std::atomic<bool> m_ready{false}, m_stop{false};
  std::mutex m_mutex;
  std::vector<Notification> m_calls;
};

class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    const std::string address = "unix:path=" + m_dir / "bus";
    m_daemon = fork();
    ASSERT_GE(m_daemon, 0);
    if (m_daemon == 0) {
      const std::string arg = "--address=" + address;
      execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", arg.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && access((m_dir / "bus").c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(10ms);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    if (m_daemon > 0) {
      kill(m_daemon, SIGCONT);
      kill(m_daemon, SIGTERM);
      waitpid(m_daemon, nullptr, 0);
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // Pumps the connection (as the event loop does) until `done` or 10 s.
  template <class F>
  bool pumpUntil(UserBus& bus, F done) {
    for (int i = 0; i < 1000; ++i) {
      bus.Pump();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempDir m_dir;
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
  progress.CopyStarted("Tavelo", total);
  m_now += 1100ms;
  progress.CopyAdvanced(total / 4);
  ASSERT_TRUE(pumpUntil(bus, [&] { return server.calls().size() == 1; }));
  for (int i = 0; i < 8; ++i) {
    m_now += 100ms;
    progress.CopyAdvanced(total / 4 + total * static_cast<uint64_t>(i) / 100);
  }
  m_now += 300ms;
  progress.CopyAdvanced(total / 2);
  m_now += 100ms;
  progress.CopyFinished(true, "");
  ASSERT_TRUE(pumpUntil(bus, [&] { return server.calls().size() >= 3; }));
  std::this_thread::sleep_for(100ms);
  bus.Pump();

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
  EXPECT_EQ(calls[2].category, "transfer.complete");
  EXPECT_EQ(calls[2].value, 100);

  // A failed copy ends as an error, even when it ends before the server gave its id.
  progress.CopyStarted("Tavelo", total);
  m_now += 2s;
  progress.CopyAdvanced(total / 10);
  progress.CopyFinished(false, "Input/output error");
  ASSERT_TRUE(pumpUntil(bus, [&] { return server.calls().size() == 5; }));
  const auto failed = server.calls().back();
  EXPECT_EQ(failed.replaces, 7u);
  EXPECT_EQ(failed.category, "transfer.error");
  EXPECT_EQ(failed.body, "Input/output error");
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
  ASSERT_TRUE(pumpUntil(bus, [&] { return server.calls().size() == 1; }));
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
