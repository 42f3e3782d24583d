#pragma once
// A child process that is started but holds before it runs its program, so that it can be
// placed first (into an application scope): whatever the program starts later then lands
// in the same place. Every program the monitor starts goes through here.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/base/UniqueFd.h"

namespace platform::linux_impl {

// How long the monitor waits for a released child's exec. A program on a local disk has
// run (or failed) within milliseconds, even on a loaded machine; a program whose file or
// `#!` interpreter lies on a network share whose server does not answer holds its exec in
// the kernel for good, and the monitor must not hold with it: past this it goes on without
// the outcome. Long enough for a slow but answering share or a disk that spins up.
inline constexpr std::chrono::milliseconds kExecWaitBound{5000};

// What became of a released child's exec.
struct ExecOutcome {
  enum class State {
    kRunning,  // the program runs
    kFailed,   // the exec failed with `error`, or no process could be made; the child has ended
    kPending,  // the exec had not finished within the bound; the child is left to it
  };
  State state = State::kFailed;
  int error = 0;  // the errno of a failed exec or start
  pid_t pid = -1;
  // kPending: the channel that closes at the child's exec or carries the errno of a late
  // failure, for whoever still wants to hear the outcome (see ExecOutcomeOf).
  UniqueFd channel;
};

// The outcome a pending exec's `channel` tells once it is readable: kRunning (the exec
// closed it) or kFailed with the errno. Does not block: kPending while it has nothing yet.
ExecOutcome::State ExecOutcomeOf(int channel, int& error);

// In a child made by fork, before it runs a program: a session of its own, standard input
// from /dev/null, every signal at its default and none blocked. Async-signal-safe.
void SetUpChildForProgram();

class HeldChild {
 public:
  // Starts the child for `program` with exactly `argv` (argv[0] included), in a new
  // session, standard input from /dev/null and default signal handling, held before it
  // runs the program. None (errno set) when no process could be made.
  static std::optional<HeldChild> Start(const std::string& program, const std::vector<std::string>& argv);

  // A child dropped without a release runs its program (its hold ends when the owner goes).
  HeldChild(HeldChild&& other) noexcept = default;
  HeldChild& operator=(HeldChild&&) = delete;

  pid_t pid() const { return m_pid; }
  // Lets the child run its program and waits at most `bound` for the exec's outcome. The
  // child of a failed exec has been reaped; a running one, and a pending one left to
  // finish its exec (an exec that fails later only ends the child), are reaped by the
  // caller's SIGCHLD handling. A child whose parent dies while it holds runs its program
  // too.
  ExecOutcome Release(std::chrono::milliseconds bound = kExecWaitBound);

 private:
  HeldChild(pid_t pid, UniqueFd holdFd, UniqueFd execFd)
      : m_pid(pid), m_holdFd(std::move(holdFd)), m_execFd(std::move(execFd)) {}
  pid_t m_pid = -1;
  UniqueFd m_holdFd;  // the child runs its program when this closes
  UniqueFd m_execFd;  // closes at the child's exec; carries the errno of a failed one
};

// Starts `program` with exactly `argv` (argv[0] included) in a new session, standard
// input from /dev/null and default signal handling (a HeldChild released at once).
// Returns the child's pid, also when its exec had not finished within kExecWaitBound,
// or -1 with errno set when the program could not be executed.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& argv);

}  // namespace platform::linux_impl
