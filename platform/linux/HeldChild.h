#pragma once
// A child process that is started but holds before it runs its program, so that it can be
// placed first (into an application scope): whatever the program starts later then lands
// in the same place.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::linux_impl {

class HeldChild {
 public:
  // Starts the child for `program` with exactly `argv` (argv[0] included), in a new
  // session, standard input from /dev/null and default signal handling, held before it
  // runs the program. None (errno set) when no process could be made.
  static std::optional<HeldChild> Start(const std::string& program, const std::vector<std::string>& argv);

  HeldChild(HeldChild&& other) noexcept;
  HeldChild& operator=(HeldChild&&) = delete;
  // Lets a child that was not released run its program.
  ~HeldChild();

  pid_t pid() const { return m_pid; }
  // Lets the child run its program; returns 0 once it runs, or the errno of the failed
  // exec (the child has then exited). A child whose parent dies while it holds runs its
  // program too.
  int Release();

 private:
  HeldChild(pid_t pid, int holdFd, int execFd) : m_pid(pid), m_holdFd(holdFd), m_execFd(execFd) {}
  pid_t m_pid = -1;
  int m_holdFd = -1;  // the child runs its program when this closes
  int m_execFd = -1;  // closes at the child's exec; carries the errno of a failed one
};

}  // namespace platform::linux_impl
