#pragma once
// Starting an application in a scope of its own: the child is made, held, moved into its
// scope by the user manager, and only then runs its program. Without a user manager, or
// when it fails, the application starts as a plain child of the monitor and the log says
// so once.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/ApplicationScopes.h"
#include "platform/Platform.h"

namespace platform::linux_impl {

// The id a bundle's scope is named after: its CFBundleIdentifier, else the bundle's folder
// name without ".app".
std::string ApplicationIdOf(const std::string& bundlePath);

class ScopedLauncher {
 public:
  // `scopes` may be null: every launch is then a plain spawn, and nothing is logged.
  ScopedLauncher(ApplicationScopes* scopes, SystemLog& log) : m_scopes(scopes), m_log(log) {}

  // Starts `program` (of the bundle at `bundlePath`) with `argv` (argv[0] included) as
  // spawnProgram does, in its own scope when the user manager gives one. Returns the pid,
  // or -1 with errno set when the program could not be executed.
  pid_t Launch(const std::string& program, const std::vector<std::string>& argv, const std::string& bundlePath);

 private:
  void NoteNoScope(const std::string& why);

  ApplicationScopes* m_scopes;
  SystemLog& m_log;
  bool m_told = false;
};

}  // namespace platform::linux_impl
