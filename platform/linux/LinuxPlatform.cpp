#include "platform/linux/LinuxPlatform.h"

#include <malloc.h>

namespace platform::linux_impl {

std::string defaultsDomain(MainBundle& bundle) {
  auto id = bundle.objectForInfoDictionaryKey("CFBundleIdentifier");
  if (!id || id->empty() || *id == "." || *id == ".." || id->find('/') != std::string::npos) return "dongle-monitor";
  return *id;
}

LinuxPlatform::LinuxPlatform(const std::string& bundleContents)
    : m_scopes(m_bus),
      m_notifications(m_bus),
      m_mainBundle(bundleContents),
      m_paths(m_mainBundle),
      m_volumes(m_log),
      m_defaults(m_paths.userPreferencesDirectory() + "/" + defaultsDomain(m_mainBundle) + ".plist", m_log),
      m_launcher(m_log, &m_scopes),
      m_ui(m_log),
      m_platform{m_volumes, m_volumes, m_wifi,     m_defaults, m_plists, m_paths, m_files,
                 m_bundles, m_mainBundle, m_launcher, m_ui, m_log,     m_clock, m_text, m_trust, m_session} {
  m_files.setCopyProgress(&m_notifications);
  m_volumes.setArrivalHook([this] { m_launcher.BeginInstanceCheck(); });
  m_loop.watch(m_volumes.fd(), [this] {
    m_volumes.dispatch();
    // The handlers have launched what they launch: now the records may take their time
    // to reach the disk.
    m_defaults.flushToDisk();
  });
  // Answers and signals on the user bus, and what is still to be written to it.
  m_loop.watch([this] { return m_bus.PollFor(); }, [this] { m_bus.Pump(); });
  // A launch whose exec was not waited for is told here when it runs or fails.
  m_loop.watch([this] { return m_launcher.PendingPollFor(); }, [this] { m_launcher.HearPending(); });
  // The launcher prepared for the next launch: made again after a launch used it, once the
  // loop is done with the event, and when it ended while the monitor waited.
  m_loop.watch([this] { return m_launcher.PreparedPollFor(); }, [this] { m_launcher.HearPrepared(); });
  m_loop.beforeWait([this] { m_launcher.Tend(); });
  for (int fd : m_session.Fds()) {
    m_loop.watch(fd, [this] {
      m_session.Dispatch();
      m_defaults.flushToDisk();
    });
  }
}

int LinuxPlatform::run(const std::function<void()>& onTerminate) {
  m_defaults.flushToDisk();  // what the start-up check wrote
  // The user bus is opened now, so its authentication is done by the loop while the monitor
  // waits, not during the first long copy or launch.
  m_bus.Get();
  // The start-up reading and scan of a large mount table leave freed heap behind: hand it
  // back before the long wait, so what stays resident is what the table needs.
  malloc_trim(0);
  std::string error;
  const int status = m_loop.run(onTerminate, error);
  if (status != 0) m_log.Log(LogSeverity::kError, "Error: the monitor cannot wait for events: " + error);
  m_defaults.flushToDisk();
  return status;
}

}  // namespace platform::linux_impl
