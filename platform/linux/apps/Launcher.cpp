/*
 * Starts a bundle's program and tells whether an instance of it already runs. A launch ends as
 * running, failed or pending; a pending one counts as started, and its channel waits in m_pending
 * until HearPending can log how it ended. Each running-instance question leaves its name behind,
 * so that a later check for the same bundle can begin before it is asked for.
 */
#include "platform/linux/apps/Launcher.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/apps/Bundles.h"
#include "platform/linux/base/HeldChild.h"

namespace platform::linux_impl {
namespace {

std::string describeBound(std::chrono::milliseconds bound) {
  // Whole seconds are shown as such: 5000 ms gives "5 s", while 1500 ms gives "1500 ms".
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

}  // namespace

LinuxLauncher::LinuxLauncher(SystemLog& log, ApplicationScopes* scopes, std::chrono::milliseconds execBound)
    : m_log(log), m_instances("/proc", getuid()), m_launcher(scopes, log, execBound) {}

std::optional<RunningApplication> LinuxLauncher::runningInstance(const std::string& bundleName) {
  m_lastAsked = bundleName;
  return m_ahead.Find(bundleName);
}

bool LinuxLauncher::launchApplication(const std::string& bundlePath, const std::vector<std::string>& arguments) {
  std::string why;
  auto program = bundleProgramPath(bundlePath, &why);
  if (!program) {
    m_log.Log(LogSeverity::kWarning, "Cannot launch " + bundlePath + ": " + why);
    return false;
  }
  // By convention argv[0] is the program itself, here its resolved path; the caller's arguments
  // follow from argv[1].
  std::vector<std::string> argv{*program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ExecOutcome outcome = m_launcher.Launch(*program, argv, bundlePath);
  switch (outcome.state) {
    case ExecOutcome::State::kRunning:
      return true;
    case ExecOutcome::State::kFailed:
      m_log.Log(LogSeverity::kWarning, "Cannot launch " + *program + ": " + strerror(outcome.error));
      return false;
    case ExecOutcome::State::kPending:
      // Not a failed launch: the program may still start. Its child is reaped with the
      // others when it ends.
      m_log.Log(LogSeverity::kWarning, *program + " has not started after " + describeBound(m_launcher.ExecBound()) +
                                           "; the monitor does not wait for it (its program or its interpreter "
                                           "may lie on a server that does not answer)");
      // The channel is moved into m_pending to keep it open: closing it here would lose the late
      // outcome. Without a channel there is nothing to hear later.
      if (outcome.channel) m_pending.push_back({*program, std::move(outcome.channel)});
      return true;
  }
  return false;
}

void LinuxLauncher::prepareLaunch(const std::vector<std::string>& bundlePaths) {
  if (bundlePaths.empty()) return;
  // The check's thread is made now, while nothing waits.
  m_ahead.Begin("");
  if (const char* off = getenv("DONGLE_MONITOR_PREPARED_LAUNCHER"); off && strcmp(off, "off") == 0) return;
  for (const auto& path : bundlePaths) {
    // A bundle whose CFBundleExecutable cannot be read is passed over; if that holds for every
    // path, the first one is used below.
    if (bundleInfoString(path, "CFBundleExecutable")) {
      m_launcher.Prepare(path);
      return;
    }
  }
  m_launcher.Prepare(bundlePaths.front());
}

pollfd LinuxLauncher::PendingPollFor() const {
  // poll(2) ignores a negative fd, so this entry can be polled even when nothing is pending.
  if (m_pending.empty()) return {-1, 0, 0};
  return {m_pending.front().channel.get(), POLLIN, 0};
}

void LinuxLauncher::HearPending() {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    int error = 0;
    const ExecOutcome::State state = ExecOutcomeOf(it->channel.get(), error);
    if (state == ExecOutcome::State::kPending) {
      ++it;
      continue;
    }
    if (state == ExecOutcome::State::kFailed) {
      m_log.Log(LogSeverity::kWarning, "Cannot launch " + it->program + ": " + strerror(error));
    } else {
      m_log.Log(LogSeverity::kInfo, it->program + " has started");
    }
    // erase returns the entry after the removed one, so the iterator is advanced by hand only for
    // launches still pending.
    it = m_pending.erase(it);
  }
}

}  // namespace platform::linux_impl
