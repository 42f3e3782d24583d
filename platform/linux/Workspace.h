#pragma once
// Running applications and application launch.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/ApplicationScopes.h"
#include "platform/Platform.h"
#include "platform/linux/ScopedLaunch.h"

namespace platform::linux_impl {

// A /proc entry as a directory read lists it: the pid's folder and its inode number.
struct ProcessEntry {
  uint64_t inode = 0;
  std::string pid;
  bool operator==(const ProcessEntry&) const = default;
};
struct ProcessEntryHash {
  size_t operator()(const ProcessEntry& e) const {
    return std::hash<std::string>()(e.pid) ^ std::hash<uint64_t>()(e.inode);
  }
};
// The entries found without a program at the previous scan. Most of /proc is kernel
// threads, and asking each for its program is most of a scan's cost on the way from plug-in
// to launch. A kernel thread never gets a program (nor does a zombie; the kernel's own
// helper programs, started from a kernel thread, are never an application), and a pid
// reused by a new process comes with a new /proc inode (the old folder dies with the old
// task), so a listed (pid, inode) pair known to have no program can be passed over.
using KernelThreadCache = std::unordered_set<ProcessEntry, ProcessEntryHash>;

// The executables of the processes under `procRoot` that belong to `uid`, with their pids:
// each process's /proc/PID/exe and, for a program started through a "#!" interpreter, the
// script's path.
// `kernelThreads`, when given, is read and refreshed (only for the real /proc, whose inode
// numbers identify a process).
std::vector<RunningApplication> userExecutables(const std::string& procRoot, uid_t uid,
                                         KernelThreadCache* kernelThreads = nullptr);

// Starts `program` with exactly `argv` (argv[0] included) in a new session, standard
// input from /dev/null and default signal handling. Returns the child's pid, or -1 with
// errno set when the program could not be executed.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv);

class LinuxWorkspace : public Workspace {
 public:
  // With `scopes`, each application starts in a scope of its own (see ScopedLaunch.h).
  explicit LinuxWorkspace(SystemLog& log, ApplicationScopes* scopes = nullptr);
  std::vector<RunningApplication> runningApplications() override;
  // Runs the bundle's program with [program, arguments...].
  bool launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments) override;

 private:
  SystemLog& m_log;
  KernelThreadCache m_kernelThreads;
  ScopedLauncher m_launcher;
};

}  // namespace platform::linux_impl
