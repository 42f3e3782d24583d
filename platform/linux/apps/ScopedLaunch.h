#pragma once
// Starting an application in a scope of its own: the child is made, held, moved into its
// scope by the user manager, and only then runs its program. Without a user manager, or
// when it fails, the application starts as a plain child of the monitor: the log says once
// that there is no manager, and each time the manager failed a launch. Either way the
// monitor waits for the program's exec for a bounded time only.
//
// So that none of this lies between a plug-in and the program, one child is prepared while
// the monitor waits (base/PreparedChild.h): made at start-up and again after each launch,
// and moved into a fresh scope named for the bundle it is prepared for while nothing waits
// for it. A launch hands it the program. When it cannot serve (it has ended, its scope is
// not ready or is no longer the manager's, it was prepared for another bundle) the launch
// takes the path above, the log says why in one line, and a new one is prepared after it.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/apps/ApplicationScopes.h"
#include "platform/linux/base/HeldChild.h"
#include "platform/linux/base/PreparedChild.h"

namespace platform::linux_impl {

// The id a bundle's scope is named after: its CFBundleIdentifier, else the bundle's folder
// name without ".app".
std::string ApplicationIdOf(const std::string& bundlePath);

class ScopedLauncher {
 public:
  // `scopes` may be null: every launch is then a plain child, and nothing is logged.
  // `execBound` is how long a launch waits for the program's exec (shorter in tests).
  ScopedLauncher(ApplicationScopes* scopes, SystemLog& log, std::chrono::milliseconds execBound = kExecWaitBound);
  ~ScopedLauncher();

  // Starts `program` (of the bundle at `bundlePath`) with `argv` (argv[0] included), in its
  // own scope when the user manager gives one, and waits at most the bound for its exec:
  // through the prepared child when it can serve, else as a HeldChild.
  ExecOutcome Launch(const std::string& program, const std::vector<std::string>& argv, const std::string& bundlePath);
  std::chrono::milliseconds ExecBound() const { return m_execBound; }

  // Prepares a child for launches of the bundle at `bundlePath` now, and after each launch
  // from then on (for the bundle launched last).
  void Prepare(const std::string& bundlePath);
  // To be called by the loop before it waits: prepares what a launch or an ended child left
  // to prepare, and lets go of a scope request that has been answered.
  void Tend();
  // What the loop watches while a child is prepared (fd -1: none): it ends when the child
  // has ended, which HearPrepared handles.
  pollfd PreparedPollFor() const;
  void HearPrepared();

  // Which program the prepared child runs while it waits: `helper` (none: a fork of the
  // monitor) instead of the one found beside the monitor or where it is installed.
  void SetLaunchHelper(std::optional<std::string> helper) {
    m_helper = std::move(helper);
    m_helperSet = true;
  }
  // The prepared child's process, if one waits (for tests and diagnostics).
  pid_t PreparedPid() const;
  // Whether the prepared child waits in its scope, ready for a launch of `bundlePath`.
  bool PreparedReady(const std::string& bundlePath);

 private:
  struct Prepared;
  void NoteNoScope(const std::string& why);
  // Why the prepared child cannot serve a launch of `bundlePath` (empty: it can).
  std::string Unusable(const std::string& bundlePath, bool scoped);

  ApplicationScopes* m_scopes;
  SystemLog& m_log;
  std::chrono::milliseconds m_execBound;
  bool m_told = false;
  std::unique_ptr<Prepared> m_prepared;
  std::string m_prepareFor;  // the bundle the next child is for; empty: none is prepared
  bool m_prepareDue = false;
  bool m_toldCannotPrepare = false;
  std::optional<std::string> m_helper;
  bool m_helperSet = false;
};

}  // namespace platform::linux_impl
