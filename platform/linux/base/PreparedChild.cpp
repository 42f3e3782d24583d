#include "platform/linux/base/PreparedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::linux_impl {
namespace {

// The child's end of the channel, once everything else is closed.
constexpr int kChannel = 3;
// A request larger than this (arguments and environment) is not sent: the caller starts
// the program another way. Far above what a launch needs, well below a socket's buffer.
constexpr size_t kRequestMax = 128 * 1024;

// The request: a header with the counts, then the program, the arguments and the
// environment, each ending with a NUL. The mark tells a request of this program from one of
// another version (a helper left from before an upgrade, say).
constexpr uint32_t kRequestMark = 0x444d4c31;  // "DML1"
struct RequestHeader {
  uint32_t mark;
  uint32_t size;  // of the strings that follow
  uint32_t argc;
  uint32_t envc;
};
// Sent back instead of an errno when the request cannot be taken: nothing was run, and the
// caller starts the program another way.
constexpr int kRefused = -1;
// Sent once the request is read, just before the exec: an end of file before it is a child
// that died without running anything (killed while it waited), not a program that runs.
constexpr int kTaken = -2;

// Closes every descriptor from `first` up (close_range where the kernel has it).
void closeFrom(int first) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
  const long max = sysconf(_SC_OPEN_MAX);
  for (long fd = first; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
}

ssize_t receive(void* buffer, size_t size) {
  ssize_t got;
  while ((got = recv(kChannel, buffer, size, 0)) < 0 && errno == EINTR) {
  }
  return got;
}

// Sends `code` back, once: a parent that stopped waiting ends only this child (no SIGPIPE).
void tell(int code) {
  while (send(kChannel, &code, sizeof code, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The child made by fork, up to the wait: only async-signal-safe calls (the parent may have
// other threads).
[[noreturn]] void serve(int channel) {
  if (channel != kChannel) {
    if (dup2(channel, kChannel) < 0) _exit(126);
  }
  // What runs later must not inherit the channel: its close at the exec tells the parent.
  fcntl(kChannel, F_SETFD, FD_CLOEXEC);
  closeFrom(kChannel + 1);
  SetUpChildForProgram();
  ServePreparedRequest();
}

// Where the helper program lies: beside the running program (a build folder), else where it
// is installed. None: the child is made by fork.
std::optional<std::string> findHelper() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string beside(self, static_cast<size_t>(n));
    beside = beside.substr(0, beside.rfind('/') + 1) + kLaunchHelperName;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
#ifdef DM_LAUNCH_HELPER
  if (access(DM_LAUNCH_HELPER, X_OK) == 0) return std::string(DM_LAUNCH_HELPER);
#endif
  return std::nullopt;
}

}  // namespace

void ServePreparedRequest() {
  RequestHeader header{};
  // End of file (the parent let it go or died): nothing to run.
  const ssize_t got = receive(&header, sizeof header);
  if (got == 0) _exit(0);
  if (got != static_cast<ssize_t>(sizeof header) || header.mark != kRequestMark) {
    tell(kRefused);
    _exit(0);
  }
  const size_t slots = static_cast<size_t>(header.argc) + header.envc + 2;
  if (header.size == 0 || header.size > kRequestMax || header.argc == 0 || slots > kRequestMax) {
    tell(kRefused);
    _exit(0);
  }
  const size_t length = header.size + 1 + slots * sizeof(char*);
  void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    tell(kRefused);
    _exit(0);
  }
  char** pointers = static_cast<char**>(memory);
  char* strings = static_cast<char*>(memory) + slots * sizeof(char*);
  if (receive(strings, header.size) != static_cast<ssize_t>(header.size)) {
    tell(kRefused);
    _exit(0);
  }
  strings[header.size] = '\0';

  // The program, then argc arguments (argv, NULL), then envc entries (envp, NULL).
  char* at = strings;
  char* const end = strings + header.size;
  bool complete = true;
  auto next = [&]() -> char* {
    if (at >= end) {
      complete = false;
      return end;  // the NUL past the strings
    }
    char* s = at;
    while (at < end && *at) ++at;
    ++at;
    return s;
  };
  char* program = next();
  char** argv = pointers;
  for (uint32_t i = 0; i < header.argc; ++i) argv[i] = next();
  argv[header.argc] = nullptr;
  char** envp = argv + header.argc + 1;
  for (uint32_t i = 0; i < header.envc; ++i) envp[i] = next();
  envp[header.envc] = nullptr;
  if (!complete) {
    tell(kRefused);
    _exit(0);
  }

  tell(kTaken);
  execve(program, argv, envp);
  tell(errno);
  _exit(127);
}

int RunLaunchHelper() {
  struct stat channel{};
  if (fstat(kChannel, &channel) != 0 || !S_ISSOCK(channel.st_mode)) return 2;
  // The program it runs must not inherit the channel: its close at the exec tells the monitor.
  if (fcntl(kChannel, F_SETFD, FD_CLOEXEC) != 0) return 2;
  // posix_spawn sets every signal it was asked to to its default, but leaves the C library's
  // own two (32 and 33) ignored while it makes the process; an ignored signal stays ignored
  // across exec, so the application would start with them ignored. The kernel's call sets
  // them too; this process never needs them.
  struct {
    void* handler;
    unsigned long flags;
    void* restorer;
    uint64_t mask;
  } defaultAction{};  // SIG_DFL, no flags, nothing blocked during it
  for (int sig = 1; sig <= 64; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) syscall(SYS_rt_sigaction, sig, &defaultAction, nullptr, sizeof(uint64_t));
  }
  ServePreparedRequest();
}

std::optional<PreparedChild> PreparedChild::Start() {
  static const std::optional<std::string> helper = findHelper();
  return Start(helper ? helper->c_str() : nullptr);
}

std::optional<PreparedChild> PreparedChild::Start(const char* helper) {
  if (helper) return Spawn(helper);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
  UniqueFd ours(ends[0]), theirs(ends[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ours.release());
    serve(theirs.release());
  }
  if (pid < 0) {
    const int error = errno;
    ours.reset();
    theirs.reset();
    errno = error;
    return std::nullopt;
  }
  return PreparedChild(pid, std::move(ours));
}

std::optional<PreparedChild> PreparedChild::Spawn(const char* helper) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return std::nullopt;
  UniqueFd ours(ends[0]), theirs(ends[1]);
  // The helper starts in a session of its own, standard input from /dev/null, every signal
  // at its default and none blocked, holding its end of the channel as descriptor 3 and
  // nothing else of the monitor's but standard output and error. posix_spawn shares the
  // monitor's memory until the helper's exec instead of copying it: nothing of the monitor
  // stays behind in the waiting process.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  int r = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (r == 0) r = posix_spawn_file_actions_adddup2(&actions, theirs.get(), kChannel);
  if (r == 0) r = posix_spawn_file_actions_addclosefrom_np(&actions, kChannel + 1);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (r == 0) r = posix_spawnattr_setsigdefault(&attributes, &all);
  if (r == 0) r = posix_spawnattr_setsigmask(&attributes, &none);
  if (r == 0) {
    r = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  pid_t pid = -1;
  char* const argv[] = {const_cast<char*>(kLaunchHelperName), nullptr};
  char* const envp[] = {nullptr};
  if (r == 0) r = posix_spawn(&pid, helper, &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (r != 0) {
    errno = r;
    return std::nullopt;
  }
  return PreparedChild(pid, std::move(ours));
}

bool PreparedChild::Waiting() const {
  if (!m_channel) return false;
  // The child sends nothing while it waits: anything readable is its end.
  pollfd ready{m_channel.get(), POLLIN, 0};
  return poll(&ready, 1, 0) == 0;
}

std::optional<ExecOutcome> PreparedChild::Run(const std::string& program, const std::vector<std::string>& argv,
                                              char* const* envp, std::chrono::milliseconds bound) {
  using State = ExecOutcome::State;
  if (!m_channel || argv.empty()) return std::nullopt;
  UniqueFd channel = std::move(m_channel);
  std::string strings = program;
  strings += '\0';
  for (const auto& a : argv) {
    strings += a;
    strings += '\0';
  }
  uint32_t envc = 0;
  for (char* const* e = envp; e && *e; ++e, ++envc) {
    strings += *e;
    strings += '\0';
  }
  if (strings.size() > kRequestMax) return std::nullopt;
  const RequestHeader header{kRequestMark, static_cast<uint32_t>(strings.size()), static_cast<uint32_t>(argv.size()),
                             envc};
  // Two packets, the header first, so the child knows the size before it reads the rest.
  // The socket's buffer is empty and far larger than both: these sends do not wait.
  ssize_t sent;
  while ((sent = send(channel.get(), &header, sizeof header, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent != static_cast<ssize_t>(sizeof header)) return std::nullopt;
  while ((sent = send(channel.get(), strings.data(), strings.size(), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent != static_cast<ssize_t>(strings.size())) {
    // It took the header and not the rest: it ends at the short request.
    return std::nullopt;
  }

  // As HeldChild::Release: end of file at a successful exec, the errno of a failed one, and
  // poll with a bound so that an exec held in the kernel cannot hold the caller. Before
  // either, the child says it took the request.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool taken = false;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{channel.get(), POLLIN, 0};
    const int n = poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (taken) return ExecOutcome{State::kPending, 0, m_pid, std::move(channel)};
      // Not even taken within the bound (a child stopped, say): it must never run the
      // program after the caller has started it another way. It has not ended (its end of
      // the channel would have told), so it is still this process's child to end.
      kill(m_pid, SIGKILL);
      while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    int code = 0;
    ssize_t got;
    while ((got = recv(channel.get(), &code, sizeof code, 0)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof code) && code == kTaken && !taken) {
      taken = true;
      continue;
    }
    if (!taken) {
      // Refused, or ended before it took the request (killed while it waited): nothing ran.
      while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return std::nullopt;
    }
    if (got == 0) return ExecOutcome{State::kRunning, 0, m_pid, UniqueFd()};
    if (got != static_cast<ssize_t>(sizeof code)) {
      // Gone between taking the request and its exec: no program runs.
      return ExecOutcome{State::kFailed, got < 0 ? errno : ECHILD, m_pid, UniqueFd()};
    }
    while (waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return ExecOutcome{State::kFailed, code, m_pid, UniqueFd()};
  }
}

}  // namespace platform::linux_impl
