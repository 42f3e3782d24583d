#pragma once
// The session's service manager gives each application it is told about a resource group
// (a scope) of its own, so the application outlives the program that started it: a restart
// or a crash of the monitor does not end the user's presentation. The launch (ScopedLaunch.h)
// asks for it; the user manager's answer is session/SystemdScopes.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::linux_impl {

class ApplicationScopes {
 public:
  virtual ~ApplicationScopes() = default;
  // Whether there is a service manager to ask at all (none: started by hand, a container);
  // `why` says why not.
  virtual bool Available(std::string& why) = 0;
  enum class Result {
    kMoved,      // the process is in its scope
    kNoManager,  // no manager to ask (no bus, or none on it): as if not Available
    kFailed,     // the manager refused, failed or took too long
  };
  // Moves the process `pid`, just started for the application `applicationId` and not yet
  // running its program, into a new scope of its own. kMoved once it is there; otherwise
  // the reason is in `error`.
  virtual Result MoveIntoScope(int64_t pid, const std::string& applicationId, std::string& error) = 0;

  // The same move without waiting for it: `done` is told the result once the manager has
  // answered (from the bus's dispatch, or before this returns). Dropping the request stops
  // listening for it; `done` must not drop it. This form asks and answers at once.
  class Request {
   public:
    virtual ~Request() = default;
  };
  using Done = std::function<void(Result, const std::string& error)>;
  virtual std::unique_ptr<Request> RequestScope(int64_t pid, const std::string& applicationId, Done done) {
    std::string error;
    const Result result = MoveIntoScope(pid, applicationId, error);
    done(result, error);
    return nullptr;
  }
  // A number that changes whenever scopes made before may no longer be the manager's (it
  // was restarted, or the connection to it was made again).
  virtual uint64_t Generation() { return 0; }
};

}  // namespace platform::linux_impl
