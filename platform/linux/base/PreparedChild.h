#pragma once
// A child process made ahead of time, before there is anything to run: it waits, holding
// nothing of its parent but standard output and error, until it is handed a program, and
// then runs it. Starting a program through it is one message between two processes that
// already exist, instead of a fork of the parent on the way; it may also be placed first
// (into an application scope) while nothing waits for it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/base/HeldChild.h"
#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {

// The helper program that waits in place of a copy of the monitor (app/LaunchHelper.cpp):
// found beside the running program, else where it is installed.
inline constexpr char kLaunchHelperName[] = "dongle-launcher";

// The waiting child's side, for the helper program: its channel is descriptor 3 (close on
// exec), nothing else of its parent's is open, its session, signals and standard input
// are set. Waits for the request, then runs the program (or tells why not) and exits.
[[noreturn]] void ServePreparedRequest();
// The helper program's whole work: checks that descriptor 3 is its channel (2 when not: it
// was not started by the monitor), resets what posix_spawn leaves behind, and serves.
int RunLaunchHelper();

class PreparedChild {
 public:
  // Makes the child: a session of its own, standard input from /dev/null, default signal
  // handling and an empty signal mask, every descriptor of the parent closed but standard
  // output, standard error and its end of the channel. It ends when the channel closes
  // before it was handed a program (its parent let it go, or died). It runs the helper
  // program when there is one (`helper`, or the one found), so that it holds none of the
  // monitor's memory; else it is a fork of the monitor. None (errno set) when no process
  // could be made.
  static std::optional<PreparedChild> Start();
  static std::optional<PreparedChild> Start(const char* helper);

  PreparedChild(PreparedChild&&) noexcept = default;
  PreparedChild& operator=(PreparedChild&&) noexcept = default;
  // A child never handed a program ends; it is reaped by the parent's SIGCHLD handling.
  ~PreparedChild() = default;

  pid_t pid() const { return m_pid; }
  // The parent's end of the channel: it becomes readable (end of file) once the child has
  // ended while waiting; -1 once the child was handed its program.
  int fd() const { return m_channel.get(); }
  // Whether the child still waits to be handed a program (no system call beyond a poll).
  bool Waiting() const;

  // Hands the child `program` with exactly `argv` (argv[0] included) and the environment
  // `envp`, and waits at most `bound` for the exec's outcome, as HeldChild::Release does.
  // None when the child could not take it (it had ended, the request is too large, or the
  // helper is of another version): the caller starts the program another way. Either way the child is handed over only once.
  std::optional<ExecOutcome> Run(const std::string& program, const std::vector<std::string>& argv,
                                 char* const* envp, std::chrono::milliseconds bound = kExecWaitBound);

 private:
  PreparedChild(pid_t pid, UniqueFd channel) : m_pid(pid), m_channel(std::move(channel)) {}
  static std::optional<PreparedChild> Spawn(const char* helper);
  pid_t m_pid = -1;
  UniqueFd m_channel;  // a sequenced-packet socket: the request out, an exec's errno back
};

}  // namespace platform::linux_impl
