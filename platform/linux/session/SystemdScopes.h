#pragma once
// Application scopes from the user's service manager (systemd --user), asked over the user
// bus: StartTransientUnit makes a scope holding the application's process, named the way
// desktop environments name the applications they launch, so `systemctl --user` lists it
// as an application of its own and stopping or restarting the monitor leaves it running.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/linux/apps/ApplicationScopes.h"
#include "platform/linux/session/BusHandles.h"
#include "platform/linux/session/UserBus.h"

namespace platform::linux_impl {

// `text` as one field of a unit name: letters, digits, ":", "_" and "." stay (a "." not at
// the start), every other byte becomes \xNN, so a "-" cannot split the field.
std::string EscapeUnitNameField(const std::string& text);

// "app-dongle\x2dmonitor-<escaped application id>-<random as 8 hex digits>.scope". An id
// too long for a unit name (255 bytes) is cut, never in the middle of an escape.
std::string ApplicationScopeName(const std::string& applicationId, uint32_t random);

struct ScopeCall;

class SystemdScopes : public ApplicationScopes {
 public:
  // `patience`: how long a launch waits for the manager before the application runs
  // anyway, outside a scope.
  explicit SystemdScopes(UserBus& bus, std::chrono::milliseconds patience = std::chrono::milliseconds(500));

  bool Available(std::string& why) override;
  // Asks for the scope and waits until the manager has moved the process into it (the
  // start job's end), which is what must be done before the program runs: a process it
  // starts before the move would stay behind in the monitor's group. Nothing else is
  // waited for.
  Result MoveIntoScope(int64_t pid, const std::string& applicationId, std::string& error) override;
  // The same, told when the start job has ended, from the bus's dispatch by the loop.
  std::unique_ptr<Request> RequestScope(int64_t pid, const std::string& applicationId, Done done) override;
  // Changes when the manager's name changes owner on the bus, and with each new connection.
  uint64_t Generation() override;

 private:
  std::unique_ptr<ScopeCall> Ask(sd_bus* bus, int64_t pid, const std::string& applicationId,
                                        std::string& error);
  void WatchManager(sd_bus* bus);

  UserBus& m_bus;
  std::chrono::milliseconds m_patience;
  sd_bus* m_watched = nullptr;  // the connection the manager's name is watched on (compared only)
  BusSlotPtr m_ownerSlot;
  uint64_t m_generation = 0;
};

}  // namespace platform::linux_impl
