#pragma once
// Running applications and application launch.

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace platform::linux_impl {

// The executables of the processes under `procRoot` that belong to `uid`: each process's
// /proc/PID/exe and, for a program started through a "#!" interpreter, the script's path.
std::vector<std::string> userExecutables(const std::string& procRoot, uid_t uid);

// Starts `program` with exactly `argv` (argv[0] included) in a new session, standard
// input from /dev/null and default signal handling. Returns the child's pid, or -1 with
// errno set when the program could not be executed.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv);

class LinuxWorkspace : public Workspace {
 public:
  explicit LinuxWorkspace(SystemLog& log);
  std::vector<std::string> runningApplicationExecutables() override;
  // Runs the bundle's program with [program, arguments...].
  bool launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments) override;

 private:
  SystemLog& m_log;
};

}  // namespace platform::linux_impl
