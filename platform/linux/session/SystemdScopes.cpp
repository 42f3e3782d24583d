#include "platform/linux/session/SystemdScopes.h"

#include <sys/random.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "log/PrintableText.h"
#include "platform/linux/session/BusHandles.h"

namespace platform::linux_impl {
namespace {

constexpr size_t kUnitNameMax = 255;
// The errors of a bus that could not start the owner of a name it has a file for.
constexpr const char* kActivationFailed = "org.freedesktop.DBus.Error.Spawn.";

uint64_t nowUsec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

// What one request learns: the start job's end, or the call's failure. The slots live as
// long as the request: dropping it stops listening.
struct ScopeCall : ApplicationScopes::Request {
  std::string unit;
  bool done = false;
  bool moved = false;
  bool noManager = false;  // nobody has the manager's name on this bus, or can start it
  std::string error;
  ApplicationScopes::Done onDone;  // told once, at the end; none for a caller that waits
  BusSlotPtr matchSlot;
  BusSlotPtr callSlot;

  void Finish() {
    if (!done) return;
    // The match goes with the answer: every job of the user manager is signalled, and a
    // waiting monitor must not wake for them. (Not freed here: this runs in its callback.)
    if (onDone) {
      ApplicationScopes::Done tell = std::move(onDone);
      onDone = nullptr;
      tell(moved ? ApplicationScopes::Result::kMoved
                 : (noManager ? ApplicationScopes::Result::kNoManager : ApplicationScopes::Result::kFailed),
           error);
    }
  }
};

namespace {

int onJobRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* request = static_cast<ScopeCall*>(userdata);
  uint32_t id = 0;
  const char* job = nullptr;
  const char* unit = nullptr;
  const char* result = nullptr;
  if (request->done) return 0;
  if (sd_bus_message_read(m, "uoss", &id, &job, &unit, &result) < 0 || !unit || request->unit != unit) return 0;
  request->done = true;
  request->moved = result && strcmp(result, "done") == 0;
  if (!request->moved) request->error = std::string("the scope's start job ended with \"") + (result ? result : "") + "\"";
  request->Finish();
  return 0;
}

int onMatchInstalled(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* request = static_cast<ScopeCall*>(userdata);
  if (request->done) return 0;
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    request->done = true;
    request->error = std::string("cannot watch the user manager's jobs: ") + (e->message ? e->message : e->name);
    request->Finish();
  }
  return 0;
}

int onStarted(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* request = static_cast<ScopeCall*>(userdata);
  if (request->done) return 0;
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    request->done = true;
    // Nobody has the name, or starting its owner failed: systemd's own activation file on
    // a session bus makes a bus without a user manager answer so (its program is false).
    request->noManager = sd_bus_error_has_name(e, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                         sd_bus_error_has_name(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
                         (e->name && strncmp(e->name, kActivationFailed, strlen(kActivationFailed)) == 0);
    request->error = std::string("StartTransientUnit failed: ") + (e->message ? e->message : e->name);
    request->Finish();
  }
  // Success answers with the job only; the process is moved when the job runs.
  return 0;
}

int onManagerChanged(sd_bus_message*, void* userdata, sd_bus_error*) {
  ++*static_cast<uint64_t*>(userdata);
  return 0;
}

int appendProperties(sd_bus_message* m, int64_t pid, const std::string& applicationId) {
  int r = sd_bus_message_open_container(m, 'a', "(sv)");
  if (r >= 0) r = sd_bus_message_append(m, "(sv)", "PIDs", "au", 1, static_cast<uint32_t>(pid));
  if (r >= 0) {
    // The identifier is the bundle's, from a stick: D-Bus refuses a call with invalid UTF-8.
    const std::string description = talk_base::ValidUtf8Text(applicationId) + ", started by dongle-monitor";
    r = sd_bus_message_append(m, "(sv)", "Description", "s", description.c_str());
  }
  // Where desktop environments put the applications they launch.
  if (r >= 0) r = sd_bus_message_append(m, "(sv)", "Slice", "s", "app.slice");
  // A scope that failed does not stay listed until someone resets it.
  if (r >= 0) r = sd_bus_message_append(m, "(sv)", "CollectMode", "s", "inactive-or-failed");
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

std::string EscapeUnitNameField(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                       c == '_' || (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

std::string ApplicationScopeName(const std::string& applicationId, uint32_t random) {
  const std::string head = "app-dongle\\x2dmonitor-";
  char tail[32];
  snprintf(tail, sizeof tail, "-%08x.scope", random);
  std::string id = EscapeUnitNameField(applicationId.empty() ? std::string("application") : applicationId);
  const size_t room = kUnitNameMax - head.size() - strlen(tail);
  if (id.size() > room) {
    id.resize(room);
    // Never end inside an escape: drop a partial "\xN".
    const size_t backslash = id.rfind('\\');
    if (backslash != std::string::npos && id.size() - backslash < 4) id.resize(backslash);
  }
  return head + id + tail;
}

SystemdScopes::SystemdScopes(UserBus& bus, std::chrono::milliseconds patience) : m_bus(bus), m_patience(patience) {}

bool SystemdScopes::Available(std::string& why) {
  if (m_bus.Get()) return true;
  why = m_bus.LastError();
  return false;
}

std::unique_ptr<ScopeCall> SystemdScopes::Ask(sd_bus* bus, int64_t pid, const std::string& applicationId,
                                               std::string& error) {
  uint32_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) random = static_cast<uint32_t>(nowUsec());
  auto request = std::make_unique<ScopeCall>();
  request->unit = ApplicationScopeName(applicationId, random);

  // The match goes out first, without waiting for its answer: the bus handles a
  // connection's messages in order, so it is in place before the job can end. (Not by the
  // unit's name: its "\x2d" would read as an escape in a match rule. The handler picks our
  // unit out; the match lives only as long as the request.)
  constexpr const char* match =
      "type='signal',sender='org.freedesktop.systemd1',path='/org/freedesktop/systemd1',"
      "interface='org.freedesktop.systemd1.Manager',member='JobRemoved'";
  sd_bus_slot* rawSlot = nullptr;
  int r = sd_bus_add_match_async(bus, &rawSlot, match, onJobRemoved, onMatchInstalled, request.get());
  request->matchSlot.reset(rawSlot);
  if (r < 0) {
    error = std::string("cannot watch the user manager's jobs: ") + strerror(-r);
    return nullptr;
  }

  sd_bus_message* rawMessage = nullptr;
  r = sd_bus_message_new_method_call(bus, &rawMessage, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                     "org.freedesktop.systemd1.Manager", "StartTransientUnit");
  BusMessagePtr call(rawMessage);
  if (r >= 0) r = sd_bus_message_append(call.get(), "ss", request->unit.c_str(), "fail");
  if (r >= 0) r = appendProperties(call.get(), pid, applicationId);
  if (r >= 0) r = sd_bus_message_append(call.get(), "a(sa(sv))", 0);
  rawSlot = nullptr;
  // The call keeps the bus's own timeout: the caller's wait is what bounds it.
  if (r >= 0) r = sd_bus_call_async(bus, &rawSlot, call.get(), onStarted, request.get(), 0);
  request->callSlot.reset(rawSlot);
  if (r < 0) {
    error = std::string("cannot ask the user manager for a scope: ") + strerror(-r);
    return nullptr;
  }
  return request;
}

std::unique_ptr<ApplicationScopes::Request> SystemdScopes::RequestScope(int64_t pid, const std::string& applicationId,
                                                                        Done done) {
  std::string error;
  sd_bus* bus = m_bus.Get();
  if (!bus) {
    done(Result::kNoManager, m_bus.LastError());
    return nullptr;
  }
  WatchManager(bus);
  std::unique_ptr<ScopeCall> request = Ask(bus, pid, applicationId, error);
  if (!request) {
    done(Result::kFailed, error);
    return nullptr;
  }
  request->onDone = std::move(done);
  // Sent now, not at the loop's next turn: the manager starts on it while the monitor goes on.
  sd_bus_flush(bus);
  return request;
}

uint64_t SystemdScopes::Generation() {
  if (sd_bus* bus = m_bus.Get()) WatchManager(bus);
  return m_generation;
}

void SystemdScopes::WatchManager(sd_bus* bus) {
  if (bus == m_watched && m_ownerSlot) return;
  // A new connection: what was asked on the old one may be another manager's by now. (The
  // old connection cannot share the new one's address: the slot still holds it.)
  if (m_watched && bus != m_watched) ++m_generation;
  m_watched = bus;
  m_ownerSlot.reset();
  sd_bus_slot* slot = nullptr;
  // The manager's name changes owner when it is restarted: nothing else matches, so a
  // waiting monitor is not woken by it.
  constexpr const char* match =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='org.freedesktop.systemd1'";
  if (sd_bus_add_match_async(bus, &slot, match, onManagerChanged, nullptr, &m_generation) >= 0) {
    m_ownerSlot.reset(slot);
  }
}

ApplicationScopes::Result SystemdScopes::MoveIntoScope(int64_t pid, const std::string& applicationId,
                                                       std::string& error) {
  sd_bus* bus = m_bus.Get();
  if (!bus) {
    error = m_bus.LastError();
    return Result::kNoManager;
  }
  WatchManager(bus);
  std::unique_ptr<ScopeCall> owned = Ask(bus, pid, applicationId, error);
  if (!owned) return Result::kFailed;
  ScopeCall& request = *owned;
  const uint64_t patienceUsec = static_cast<uint64_t>(m_patience.count()) * 1000u;
  const uint64_t deadline = nowUsec() + patienceUsec;
  int r = 0;
  while (!request.done) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) {
      error = std::string("the user bus failed: ") + strerror(-r);
      return Result::kFailed;
    }
    // Settled in this round (past the deadline too): waiting now would never end.
    if (request.done) break;
    // The bound holds however busy the bus is: a stream of other messages (every job of
    // the user manager is signalled) must not keep the monitor here.
    const uint64_t now = nowUsec();
    if (now >= deadline) {
      error = "the user manager did not answer within " + std::to_string(m_patience.count()) + " ms";
      return Result::kFailed;
    }
    if (r > 0) continue;
    r = sd_bus_wait(bus, deadline - now);
    if (r < 0) {
      error = std::string("the user bus failed: ") + strerror(-r);
      return Result::kFailed;
    }
  }
  if (!request.moved) {
    error = request.error;
    return request.noManager ? Result::kNoManager : Result::kFailed;
  }
  return Result::kMoved;
}

}  // namespace platform::linux_impl
