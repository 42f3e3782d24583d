#include "platform/linux/apps/ScopedLaunch.h"

#include <cerrno>

#include "platform/PathNames.h"
#include "platform/linux/apps/Bundles.h"

namespace platform::linux_impl {

std::string ApplicationIdOf(const std::string& bundlePath) {
  // Read beneath the bundle, as its program was found: a link in it never leads elsewhere.
  if (auto id = bundleInfoString(bundlePath, "CFBundleIdentifier"); id && !id->empty()) {
    return *id;
  }
  return ApplicationNameOf(bundlePath);
}

void ScopedLauncher::NoteNoScope(const std::string& why) {
  if (m_told) return;
  m_told = true;
  m_log.Log(LogSeverity::kWarning,
            "Applications start without a scope of their own (a restart of the monitor ends them): " + why);
}

ExecOutcome ScopedLauncher::Launch(const std::string& program, const std::vector<std::string>& argv,
                                   const std::string& bundlePath) {
  std::string why;
  const bool scoped = m_scopes && m_scopes->Available(why);
  if (m_scopes && !scoped) NoteNoScope(why);
  // The same held start with or without a scope: one place starts the application, and
  // its exec is waited for with a bound either way.
  auto child = HeldChild::Start(program, argv);
  if (!child) return {ExecOutcome::State::kFailed, errno, -1, UniqueFd()};
  if (scoped) {
    switch (m_scopes->MoveIntoScope(child->pid(), ApplicationIdOf(bundlePath), why)) {
      case ApplicationScopes::Result::kMoved:
        break;
      case ApplicationScopes::Result::kNoManager:
        NoteNoScope(why);
        break;
      case ApplicationScopes::Result::kFailed:
        // Told each time: each is one application that a restart of the monitor ends, and
        // launches come one per dongle, so these lines cannot flood the log.
        m_log.Log(LogSeverity::kWarning,
                  program + " starts without a scope of its own (a restart of the monitor ends it): " + why);
        break;
    }
  }
  return child->Release(m_execBound);
}

}  // namespace platform::linux_impl
