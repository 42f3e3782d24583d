// The running-instance check on the real /proc: real processes started the ways an
// application runs (a program, a "#!" script with and without an option, a program replaced
// on disk) and the ways a process must not count (a zombie, another user's copy, a program
// that merely names a file of the bundle).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "tests/support/TempDir.h"
#include "platform/linux/apps/InstanceCheckAhead.h"
#include "platform/linux/apps/RunningInstances.h"

using platform::linux_impl::InstanceCheckAhead;
using platform::linux_impl::RunningInstanceFinder;

namespace {

// A child process running `argv` with a pipe on its standard input (scripts wait on it) and
// one on its standard output, killed and reaped at the end. `uid`, when given, is taken
// before the exec (root only). The constructor returns once the exec is done: the kernel
// closes the child's end of a close-on-exec pipe after it has given the process its new
// program (/proc/PID/exe) and name, but before it lays out the new program's arguments
// (/proc/PID/cmdline), which a script's line on standard output waits for (`readLine`).
class Child {
 public:
  Child(const std::vector<std::string>& argv, std::optional<uid_t> uid = std::nullopt) {
    int input[2], output[2], exec[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(exec, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      dup2(input[0], 0);
      dup2(output[1], 1);
      if (!uid || (setresgid(*uid, *uid, *uid) == 0 && setresuid(*uid, *uid, *uid) == 0)) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
      }
      // A byte before the end tells the failure from the exec.
      (void)!write(exec[1], "x", 1);
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    close(exec[1]);
    m_input = input[1];
    m_output = output[0];
    char byte;
    ssize_t got;
    while ((got = read(exec[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    close(exec[0]);
    m_started = m_pid > 0 && got == 0;
  }
  ~Child() {
    if (m_input >= 0) close(m_input);
    if (m_output >= 0) close(m_output);
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  pid_t pid() const { return m_pid; }
  // Whether the exec succeeded.
  bool started() const { return m_started; }
  void send(const std::string& line) { (void)!write(m_input, line.data(), line.size()); }
  // The next line the program writes (without its "\n"); none when it ends first.
  std::optional<std::string> readLine() {
    std::string line;
    for (char c; read(m_output, &c, 1) == 1;) {
      if (c == '\n') return line;
      line.push_back(c);
    }
    return std::nullopt;
  }

 private:
  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  bool m_started = false;
};

// The kernel's name of the process (/proc/PID/comm).
std::string commandOf(pid_t pid) {
  std::string comm = readText("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty()) comm.pop_back();
  return comm;
}

// Waits (up to 10 s) until the process has taken the kernel name `command`: for an exec
// that a running program makes itself, which no pipe of ours sees.
bool waitForCommand(pid_t pid, const std::string& command) {
  for (int i = 0; i < 1000; ++i) {
    if (commandOf(pid) == command) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX] = {};
  return realpath(path.c_str(), resolved) ? resolved : "";
}

// A "#!" script and a copy of sleep(1) in a bundle's MacOS folder. The script writes
// "running" once its interpreter runs it, then waits for a line.
std::string script(const std::string& macos, const std::string& name, const std::string& firstLine) {
  const std::string path = macos + "/" + name;
  writeText(path, firstLine + "\necho running\nread x\n");
  chmod(path.c_str(), 0755);
  return path;
}
std::string binary(const std::string& macos, const std::string& name) {
  const std::string path = macos + "/" + name;
  std::filesystem::copy_file(realPath("/bin/sleep"), path);
  chmod(path.c_str(), 0755);
  return path;
}

// The bundle's name, one per test program: tests running beside each other must not see
// each other's instances.
const std::string& bundleName() {
  static const std::string name = "Tavelo-" + std::to_string(getpid()) + ".app";
  return name;
}

// The fixture: a bundle in a folder every user may enter.
class RunningInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(m_dir.path().c_str(), 0755);
    m_macos = m_dir / (bundleName() + "/Contents/MacOS");
    std::filesystem::create_directories(m_macos);
  }
  TempDir m_dir;
  std::string m_macos;
};

struct InstanceCase {
  std::string name;
  // Starts the process with the bundle's MacOS folder at hand and waits until it is set up;
  // returns the path the check must report, or "" when it must find nothing. `kernelName`
  // gets the command name the process then has.
  std::function<std::string(const std::string& macos, std::unique_ptr<Child>&, std::string& kernelName)> start;
};
void PrintTo(const InstanceCase& c, std::ostream* os) { *os << c.name; }

class InstanceCases : public RunningInstances, public ::testing::WithParamInterface<InstanceCase> {};

TEST_P(InstanceCases, SameAnswerForEachWayOfRunning) {
  std::unique_ptr<Child> child;
  std::string kernelName;
  const std::string expected = GetParam().start(m_macos, child, kernelName);
  ASSERT_TRUE(child && child->started());
  ASSERT_EQ(commandOf(child->pid()), kernelName);
  RunningInstanceFinder finder("/proc", getuid());
  const auto found = finder.find(bundleName());
  if (expected.empty()) {
    EXPECT_FALSE(found) << found->executable << " " << found->processIdentifier;
  } else {
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executable, expected);
    EXPECT_EQ(found->processIdentifier, child->pid());
  }
  // The same answer from a finder that has seen everything before, with every other process
  // passed over at once.
  RunningInstanceFinder warm("/proc", getuid(), 0);
  warm.find(bundleName());
  const auto again = warm.find(bundleName());
  EXPECT_EQ(again.has_value(), !expected.empty());
  if (again) {
    EXPECT_EQ(again->executable, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Processes, InstanceCases,
    ::testing::Values(
        InstanceCase{"Program",
                     [](const std::string& macos, std::unique_ptr<Child>& c, std::string& name) {
                       const std::string program = binary(macos, "Tavelo");
                       c = std::make_unique<Child>(std::vector<std::string>{program, "60"});
                       name = "Tavelo";
                       return program;
                     }},
        InstanceCase{"ScriptWithoutOption",
                     [](const std::string& macos, std::unique_ptr<Child>& c, std::string& name) {
                       const std::string program = script(macos, "Tavelo", "#!/bin/sh");
                       c = std::make_unique<Child>(std::vector<std::string>{program});
                       EXPECT_EQ(c->readLine(), "running");
                       name = "Tavelo";
                       return program;
                     }},
        InstanceCase{"ScriptWithOption",
                     [](const std::string& macos, std::unique_ptr<Child>& c, std::string& name) {
                       const std::string program = script(macos, "launcher", "#!/bin/sh -e");
                       c = std::make_unique<Child>(std::vector<std::string>{program, "/x/" + bundleName() + "/Contents/y"});
                       EXPECT_EQ(c->readLine(), "running");
                       name = "launcher";
                       return program;
                     }},
        InstanceCase{"ProgramReplacedOnDisk",
                     [](const std::string& macos, std::unique_ptr<Child>& c, std::string& name) {
                       const std::string program = binary(macos, "Tavelo");
                       c = std::make_unique<Child>(std::vector<std::string>{program, "60"});
                       name = "Tavelo";
                       writeText(macos + "/Tavelo.new", "#!/bin/sh\n");
                       std::filesystem::rename(macos + "/Tavelo.new", program);
                       return program + " (deleted)";
                     }},
        // A program that names the bundle's script in its arguments (an editor, a viewer)
        // does not run it: the kernel names the process after its own program.
        InstanceCase{"ProgramNamingTheScript",
                     [](const std::string& macos, std::unique_ptr<Child>& c, std::string& name) {
                       const std::string program = script(macos, "Tavelo", "#!/bin/sh");
                       c = std::make_unique<Child>(std::vector<std::string>{realPath("/usr/bin/tail"), program, "-n", "0", "-f"});
                       name = "tail";
                       return std::string();
                     }},
        InstanceCase{"ProgramOutsideABundleFolder",
                     [](const std::string& macos, std::unique_ptr<Child>& c, std::string& name) {
                       // A program named like the bundle, beside it: a file, not a folder.
                       const std::string program = binary(macos, "x");
                       std::filesystem::create_directories(macos + "/../../../bin");
                       const std::string beside = macos + "/../../../bin/" + bundleName();
                       std::filesystem::rename(program, beside);
                       c = std::make_unique<Child>(std::vector<std::string>{beside, "60"});
                       name = bundleName().substr(0, 15);
                       return std::string();
                     }}),
    [](const ::testing::TestParamInfo<InstanceCase>& info) { return info.param.name; });

TEST_F(RunningInstances, ZombieDoesNotCount) {
  const std::string program = binary(m_macos, "Tavelo");
  Child child({program, "0"});
  ASSERT_GT(child.pid(), 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);  // not reaped
  RunningInstanceFinder finder("/proc", getuid());
  EXPECT_FALSE(finder.find(bundleName()));
  EXPECT_GT(finder.passedOver(), 0u);  // the zombie at least
}

TEST_F(RunningInstances, AnotherUsersCopyDoesNotCount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const uid_t other = 54321;
  const std::string program = binary(m_macos, "Tavelo");
  Child child({program, "60"}, other);
  ASSERT_TRUE(child.started());
  EXPECT_FALSE(RunningInstanceFinder("/proc", getuid()).find(bundleName()));
  // That user's own check finds it: the first one's answer came from the owner.
  const auto found = RunningInstanceFinder("/proc", other).find(bundleName());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->processIdentifier, child.pid());
}

// Processes passed over are only those that could not be an instance; a new process, a
// pid once a zombie's, and a young process that replaces its program after it was first
// looked at are all seen.
TEST_F(RunningInstances, PassingOverMissesNoNewInstance) {
  // Young for the whole test, however slowly the machine runs it.
  RunningInstanceFinder finder("/proc", getuid(), 3'600'000);
  const std::string program = binary(m_macos, "Tavelo");
  {
    Child zombie({program, "0"});
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie.pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(finder.find(bundleName()));
  }
  const size_t known = finder.passedOver();
  EXPECT_GT(known, 0u);
  {
    // A shell that waits for a line, then replaces itself with the bundle's program: the
    // first look finds a young shell, the next the application.
    const std::string shellProgram = realPath("/bin/sh");
    Child shell({shellProgram, "-c", "read x; exec \"$0\" 60", program});
    ASSERT_TRUE(shell.started());
    EXPECT_FALSE(finder.find(bundleName()));
    shell.send("go\n");
    ASSERT_TRUE(waitForCommand(shell.pid(), "Tavelo"));
    const auto found = finder.find(bundleName());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->processIdentifier, shell.pid());
    EXPECT_EQ(found->executable, program);
  }
  Child later({program, "60"});
  ASSERT_TRUE(later.started());
  const auto found = finder.find(bundleName());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->processIdentifier, later.pid());
  // Another bundle name starts afresh.
  EXPECT_FALSE(finder.find("Other.app"));
}

// Processes that ran another program when first looked at, once old enough, cost nothing
// at later checks; until then they are looked at again.
TEST_F(RunningInstances, OldProcessesArePassedOver) {
  Child idle({realPath("/bin/sleep"), "60"});
  ASSERT_TRUE(idle.started());
  RunningInstanceFinder patient("/proc", getuid(), 3'600'000);
  patient.find(bundleName());
  RunningInstanceFinder quick("/proc", getuid(), 0);
  quick.find(bundleName());
  EXPECT_GT(quick.passedOver(), patient.passedOver());  // the young sleep, the test itself...
}

// A listing that takes many reads, with entries going and coming between checks: a stand-in
// /proc of folders (no "exe": what the kernel shows of a kernel thread) read a few entries
// at a time. Every entry of every read counts, and only the entries gone are forgotten.
TEST(RunningInstanceListing, EveryReadCountsAndOnlyGoneEntriesAreForgotten) {
  TempDir proc;
  const auto add = [&](int from, int to) {
    for (int pid = from; pid < to; ++pid) std::filesystem::create_directory(proc / std::to_string(pid));
  };
  const auto drop = [&](int from, int to) {
    for (int pid = from; pid < to; ++pid) std::filesystem::remove(proc / std::to_string(pid));
  };
  add(1000, 1300);
  std::filesystem::create_directory(proc / "self");  // not a process
  RunningInstanceFinder finder(proc.path(), getuid(), 0, 1);  // the smallest read it takes
  EXPECT_FALSE(finder.find(bundleName()));
  EXPECT_EQ(finder.passedOver(), 300u);
  EXPECT_FALSE(finder.find(bundleName()));  // nothing changed
  EXPECT_EQ(finder.passedOver(), 300u);

  drop(1000, 1100);
  EXPECT_FALSE(finder.find(bundleName()));
  EXPECT_EQ(finder.passedOver(), 200u);
  drop(1100, 1150);  // as many gone as come: the count alone does not tell
  add(2000, 2050);
  EXPECT_FALSE(finder.find(bundleName()));
  EXPECT_EQ(finder.passedOver(), 200u);
  drop(2000, 2050);
  EXPECT_FALSE(finder.find(bundleName()));
  EXPECT_EQ(finder.passedOver(), 150u);

  // An instance among them, wherever the listing puts it.
  const std::string program = "/opt/" + bundleName() + "/Contents/MacOS/Tavelo";
  std::filesystem::create_directory(proc / "4000");
  std::filesystem::create_symlink(program, proc / "4000/exe");
  const auto found = finder.find(bundleName());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->processIdentifier, 4000);
  EXPECT_EQ(found->executable, program);
  EXPECT_TRUE(RunningInstanceFinder(proc.path(), getuid(), 0).find(bundleName()));
}

}  // namespace

// The check begun when a volume arrives answers the one question that follows it, and only
// with a listing made after it began: an answer nobody took is never given later.
TEST_F(RunningInstances, ACheckBegunAheadAnswersOnceAndNeverFromBefore) {
  RunningInstanceFinder finder("/proc", getuid(), 3'600'000);
  InstanceCheckAhead ahead(finder);
  const std::string program = binary(m_macos, "Tavelo");
  ahead.Begin(bundleName());
  EXPECT_FALSE(ahead.Find(bundleName()));

  // Begun, let go unasked (the event brought no dongle), and then the application starts.
  ahead.Begin(bundleName());
  ahead.Forget();
  Child app({program, "60"});
  ASSERT_TRUE(app.started());
  auto found = ahead.Find(bundleName());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->processIdentifier, app.pid());

  // Begun for one bundle, asked for another: that one is checked afresh, and so is the next
  // question for the first.
  ahead.Begin(bundleName());
  EXPECT_FALSE(ahead.Find("Other.app"));
  found = ahead.Find(bundleName());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->processIdentifier, app.pid());
  ahead.Begin(bundleName());
  found = ahead.Find(bundleName());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->processIdentifier, app.pid());
}
