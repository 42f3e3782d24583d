// Application scopes asked of a user manager over a real bus: a private dbus-daemon, with a
// small stand-in for the manager's object in the test (the order of its answers is then
// certain, which a real manager's concurrent jobs would not make it). What is waited for
// (our own scope's start job, not another unit's), how long a manager that does not answer
// costs, what the log says when there is none or it refuses, and that scopes work again
// once the user's bus has been restarted.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/RecordingLog.h"
#include "tests/support/TempDir.h"
#include "platform/linux/apps/ScopedLaunch.h"
#include "platform/linux/base/UniqueFd.h"
#include "platform/linux/session/SystemdScopes.h"
#include "platform/linux/session/UserBus.h"

using namespace platform::linux_impl;
using Result = ApplicationScopes::Result;

namespace {

// Waits for `fd` to report `events`; a minute only as a guard against a hang.
bool waitReady(int fd, short events) {
  pollfd ready{fd, events, 0};
  int r;
  while ((r = poll(&ready, 1, 60000)) < 0 && errno == EINTR) {
  }
  return r > 0;
}

// A session bus of its own, stopped and started again at the same address. It starts
// what the activation files in `services` name, and nothing else.
class BusDaemon {
 public:
  BusDaemon(const std::string& socket, const std::string& services)
      : m_address("unix:path=" + socket), m_config(services + ".conf") {
    mkdir(services.c_str(), 0755);
    writeText(m_config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>" + m_address + "</listen><auth>EXTERNAL</auth><servicedir>" +
                  services +
                  "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  }
  ~BusDaemon() { Stop(); }
  const std::string& address() const { return m_address; }

  // Returns once the daemon listens: it prints its address then.
  bool Start() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    UniqueFd readEnd(ready[0]), writeEnd(ready[1]);
    m_pid = fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
      dup2(writeEnd.get(), 3);  // without close-on-exec
      const std::string config = "--config-file=" + m_config;
      execl("/usr/bin/dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", "--print-address=3",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    writeEnd.reset();
    std::string printed;
    char c;
    while (waitReady(readEnd.get(), POLLIN) && read(readEnd.get(), &c, 1) == 1 && c != '\n') printed += c;
    return !printed.empty();
  }
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  std::string m_address, m_config;
  pid_t m_pid = -1;
};

// org.freedesktop.systemd1's Manager as far as a scope request goes, on the test's bus.
// Answering, it replies with a job, then signals the end of another unit's job and then
// of ours, in that order (one sender's messages arrive in the order sent). Silent, it owns
// the name and never reads a message.
class FakeManager {
 public:
  enum class Mode { kAnswers, kRefuses, kSilent };
  struct Request {
    std::string unit;
    std::vector<uint32_t> pids;
  };

  explicit FakeManager(Mode mode) : m_mode(mode) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("StartTransientUnit", "ssa(sv)a(sa(sv))", "o", StartTransientUnit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    if (sd_bus_open_user(&m_bus) < 0) return;
    if (mode != Mode::kSilent && sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/systemd1",
                                                          "org.freedesktop.systemd1.Manager", vtable, this) < 0) {
      return;
    }
    if (sd_bus_request_name(m_bus, "org.freedesktop.systemd1", 0) < 0) return;
    m_ready = true;
    if (mode != Mode::kSilent) m_thread = std::thread([this] { Run(); });
  }
  ~FakeManager() {
    const uint64_t one = 1;
    if (m_thread.joinable()) {
      [[maybe_unused]] const ssize_t n = write(m_stop.get(), &one, sizeof one);
      m_thread.join();
    }
    if (m_bus) sd_bus_flush_close_unref(m_bus);
  }
  bool ready() const { return m_ready; }
  // The results the two job ends carry: another unit's first, then our scope's.
  void JobResults(const std::string& other, const std::string& own) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_otherResult = other;
    m_ownResult = own;
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  static int StartTransientUnit(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeManager*>(userdata);
    Request request;
    const char *unit = nullptr, *mode = nullptr;
    int r = sd_bus_message_read(m, "ss", &unit, &mode);
    if (r >= 0) request.unit = unit;
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(sv)");
    while (r >= 0 && sd_bus_message_enter_container(m, 'r', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      if (std::string(key) == "PIDs") {
        sd_bus_message_enter_container(m, 'v', "au");
        sd_bus_message_enter_container(m, 'a', "u");
        uint32_t pid = 0;
        while (sd_bus_message_read(m, "u", &pid) > 0) request.pids.push_back(pid);
        sd_bus_message_exit_container(m);
        sd_bus_message_exit_container(m);
      } else {
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    std::string other, own;
    {
      std::lock_guard<std::mutex> lock(self->m_mutex);
      self->m_requests.push_back(request);
      other = self->m_otherResult;
      own = self->m_ownResult;
    }
    if (self->m_mode == Mode::kRefuses) {
      return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "Invalid argument");
    }
    sd_bus* bus = sd_bus_message_get_bus(m);
    const char* path = "/org/freedesktop/systemd1";
    const char* manager = "org.freedesktop.systemd1.Manager";
    r = sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/8");
    if (r >= 0) {
      r = sd_bus_emit_signal(bus, path, manager, "JobRemoved", "uoss", 7u, "/org/freedesktop/systemd1/job/7",
                             "other-dongle-test.service", other.c_str());
    }
    if (r >= 0) {
      r = sd_bus_emit_signal(bus, path, manager, "JobRemoved", "uoss", 8u, "/org/freedesktop/systemd1/job/8",
                             request.unit.c_str(), own.c_str());
    }
    return r;
  }

  void Run() {
    for (;;) {
      int r;
      while ((r = sd_bus_process(m_bus, nullptr)) > 0) {
      }
      if (r < 0) return;  // the bus went away
      pollfd fds[2] = {{sd_bus_get_fd(m_bus), static_cast<short>(sd_bus_get_events(m_bus)), 0},
                       {m_stop.get(), POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }

  Mode m_mode;
  sd_bus* m_bus = nullptr;
  bool m_ready = false;
  UniqueFd m_stop{eventfd(0, EFD_CLOEXEC)};
  std::thread m_thread;
  std::mutex m_mutex;
  std::string m_otherResult = "done", m_ownResult = "done";
  std::vector<Request> m_requests;
};

class UserManagerBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(m_daemon.Start());
  }

  TempDir m_dir;
  BusDaemon m_daemon{m_dir / "bus", m_dir / "services"};
  ScopedEnv m_address{"DBUS_SESSION_BUS_ADDRESS", m_daemon.address().c_str()};
};

}  // namespace

TEST_F(UserManagerBus, TheChildIsReleasedWhenItsOwnScopesJobEndsNotAnotherUnits) {
  FakeManager manager(FakeManager::Mode::kAnswers);
  ASSERT_TRUE(manager.ready());
  UserBus bus;
  SystemdScopes scopes(bus);
  struct Case {
    const char *other, *own;
    Result result;
    const char* error;
  };
  const Case cases[] = {
      {"done", "failed", Result::kFailed, "the scope's start job ended with \"failed\""},
      {"failed", "done", Result::kMoved, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("another unit's job: ") + c.other + ", ours: " + c.own);
    manager.JobResults(c.other, c.own);
    std::string error;
    EXPECT_EQ(scopes.MoveIntoScope(4242, "com.example.tavelo", error), c.result);
    EXPECT_EQ(error, c.error);
  }
  const auto requests = manager.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].unit.rfind("app-dongle\\x2dmonitor-com.example.tavelo-", 0), 0u) << requests[0].unit;
  EXPECT_EQ(requests[0].pids, std::vector<uint32_t>{4242});
}

TEST_F(UserManagerBus, AManagerThatDoesNotAnswerCostsItsPatienceOnly) {
  FakeManager manager(FakeManager::Mode::kSilent);
  ASSERT_TRUE(manager.ready());
  UserBus bus;
  SystemdScopes scopes(bus);  // the patience the monitor runs with
  std::string error;
  EXPECT_EQ(scopes.MoveIntoScope(4242, "com.example.tavelo", error), Result::kFailed);
  EXPECT_EQ(error, "the user manager did not answer within 500 ms");
}

TEST_F(UserManagerBus, ABusWithoutAManagerIsToldOnceARefusalAtEachLaunch) {
  enum class Manager { kNone, kActivationFails, kRefuses };
  struct Case {
    const char* name;
    Manager manager;
    const char* reason;  // the start of it
    bool eachTime;
  };
  const Case cases[] = {
      {"nobody owns the manager's name", Manager::kNone,
       "StartTransientUnit failed: The name org.freedesktop.systemd1 ", false},
      // What every session bus without a user manager answers: systemd installs this file.
      {"the bus cannot start the manager", Manager::kActivationFails, "StartTransientUnit failed: ", false},
      {"the manager refuses", Manager::kRefuses, "StartTransientUnit failed: Invalid argument", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.manager == Manager::kActivationFails) {
      m_daemon.Stop();
      writeText(m_dir / "services/org.freedesktop.systemd1.service",
                "[D-BUS Service]\nName=org.freedesktop.systemd1\nExec=/bin/false\n");
      ASSERT_TRUE(m_daemon.Start());
    }
    std::unique_ptr<FakeManager> manager;
    if (c.manager == Manager::kRefuses) {
      manager = std::make_unique<FakeManager>(FakeManager::Mode::kRefuses);
      ASSERT_TRUE(manager->ready());
    }
    UserBus bus;
    SystemdScopes scopes(bus);
    RecordingLog log;
    ScopedLauncher launcher(&scopes, log);
    for (int i = 0; i < 2; ++i) {
      const ExecOutcome outcome = launcher.Launch("/bin/true", {"true"}, m_dir / "Tavelo.app");
      EXPECT_EQ(outcome.state, ExecOutcome::State::kRunning);
      waitpid(outcome.pid, nullptr, 0);
    }
    ASSERT_EQ(log.lines.size(), c.eachTime ? 2u : 1u) << log.lines[0];
    const std::string head = c.eachTime
                                 ? "/bin/true starts without a scope of its own (a restart of the monitor ends it): "
                                 : "Applications start without a scope of their own (a restart of the monitor ends "
                                   "them): ";
    for (const std::string& line : log.lines) EXPECT_EQ(line.rfind(head + c.reason, 0), 0u) << line;
  }
}

TEST_F(UserManagerBus, ScopesWorkAgainAfterTheUserBusRestarts) {
  UserBus bus;
  SystemdScopes scopes(bus);
  std::string error;
  {
    FakeManager manager(FakeManager::Mode::kAnswers);
    ASSERT_TRUE(manager.ready());
    ASSERT_EQ(scopes.MoveIntoScope(4242, "com.example.tavelo", error), Result::kMoved) << error;
  }
  m_daemon.Stop();
  // The event loop sees the connection hang up and pumps it, as the monitor's does.
  const pollfd connection = bus.PollFor();
  ASSERT_GE(connection.fd, 0);
  ASSERT_TRUE(waitReady(connection.fd, connection.events));
  bus.Pump();

  ASSERT_TRUE(m_daemon.Start());
  FakeManager manager(FakeManager::Mode::kAnswers);
  ASSERT_TRUE(manager.ready());
  EXPECT_TRUE(scopes.Available(error)) << error;
  EXPECT_EQ(scopes.MoveIntoScope(4243, "com.example.tavelo", error), Result::kMoved) << error;
  ASSERT_EQ(manager.requests().size(), 1u);
  EXPECT_EQ(manager.requests()[0].pids, std::vector<uint32_t>{4243});
}
