#pragma once
// Starting an application in a scope of its own: the child is made, held, moved into its
// scope by the user manager, and only then runs its program. Without a user manager, or
// when it fails, the application starts as a plain child of the monitor: the log says once
// that there is no manager, and each time the manager failed a launch. Either way the
// monitor waits for the program's exec for a bounded time only.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/apps/ApplicationScopes.h"
#include "platform/linux/base/HeldChild.h"

namespace platform::linux_impl {

// The id a bundle's scope is named after: its CFBundleIdentifier, else the bundle's folder
// name without ".app".
std::string ApplicationIdOf(const std::string& bundlePath);

class ScopedLauncher {
 public:
  // `scopes` may be null: every launch is then a plain child, and nothing is logged.
  // `execBound` is how long a launch waits for the program's exec (shorter in tests).
  ScopedLauncher(ApplicationScopes* scopes, SystemLog& log, std::chrono::milliseconds execBound = kExecWaitBound)
      : m_scopes(scopes), m_log(log), m_execBound(execBound) {}

  // Starts `program` (of the bundle at `bundlePath`) with `argv` (argv[0] included) as a
  // HeldChild, in its own scope when the user manager gives one, and waits at most the
  // bound for its exec.
  ExecOutcome Launch(const std::string& program, const std::vector<std::string>& argv, const std::string& bundlePath);
  std::chrono::milliseconds ExecBound() const { return m_execBound; }

 private:
  void NoteNoScope(const std::string& why);

  ApplicationScopes* m_scopes;
  SystemLog& m_log;
  std::chrono::milliseconds m_execBound;
  bool m_told = false;
};

}  // namespace platform::linux_impl
