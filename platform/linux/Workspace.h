#pragma once
// Running applications and application launch.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/ApplicationScopes.h"
#include "platform/Platform.h"
#include "platform/linux/RunningInstances.h"
#include "platform/linux/ScopedLaunch.h"

namespace platform::linux_impl {

// Starts `program` with exactly `argv` (argv[0] included) in a new session, standard
// input from /dev/null and default signal handling. Returns the child's pid, or -1 with
// errno set when the program could not be executed.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv);

class LinuxWorkspace : public Workspace {
 public:
  // With `scopes`, each application starts in a scope of its own (see ScopedLaunch.h).
  explicit LinuxWorkspace(SystemLog& log, ApplicationScopes* scopes = nullptr);
  std::optional<RunningApplication> runningInstance(const std::string& bundleName) override;
  // Runs the bundle's program with [program, arguments...].
  bool launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments) override;

 private:
  SystemLog& m_log;
  RunningInstanceFinder m_instances;
  ScopedLauncher m_launcher;
};

}  // namespace platform::linux_impl
