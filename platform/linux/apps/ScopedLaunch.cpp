#include "platform/linux/apps/ScopedLaunch.h"

#include <cerrno>
#include <cstring>

#include "platform/PathNames.h"
#include "platform/linux/apps/Bundles.h"

extern char** environ;

namespace platform::linux_impl {
namespace {

// A prepared child that ends sooner than this after it was made is not made again at
// once: something ends them (a limit, a watchdog), and the monitor must not keep starting them.
// The next launch prepares one again.
constexpr std::chrono::seconds kShortLived{1};

}  // namespace

struct ScopedLauncher::Prepared {
  PreparedChild child;
  std::string applicationId;  // what its scope is named for
  enum class Scope { kNone, kPending, kMoved, kNoManager, kFailed } scope = Scope::kNone;
  std::string scopeError;
  uint64_t generation = 0;
  std::unique_ptr<ApplicationScopes::Request> request;
  std::chrono::steady_clock::time_point made;
};

std::string ApplicationIdOf(const std::string& bundlePath) {
  // Read beneath the bundle, as its program was found: a link in it never leads elsewhere.
  if (auto id = bundleInfoString(bundlePath, "CFBundleIdentifier"); id && !id->empty()) {
    return *id;
  }
  return ApplicationNameOf(bundlePath);
}

ScopedLauncher::ScopedLauncher(ApplicationScopes* scopes, SystemLog& log, std::chrono::milliseconds execBound)
    : m_scopes(scopes), m_log(log), m_execBound(execBound) {}

// The prepared child ends when its channel closes here; its scope goes with its last process.
ScopedLauncher::~ScopedLauncher() = default;

void ScopedLauncher::NoteNoScope(const std::string& why) {
  if (m_told) return;
  m_told = true;
  m_log.Log(LogSeverity::kWarning,
            "Applications start without a scope of their own (a restart of the monitor ends them): " + why);
}

void ScopedLauncher::Prepare(const std::string& bundlePath) {
  m_prepareFor = bundlePath;
  m_prepareDue = false;
  m_prepared.reset();
  auto child = m_helperSet ? PreparedChild::Start(m_helper ? m_helper->c_str() : nullptr) : PreparedChild::Start();
  if (!child) {
    // Launches still start, the slower way; said once.
    if (!m_toldCannotPrepare) {
      m_toldCannotPrepare = true;
      m_log.Log(LogSeverity::kWarning, std::string("Cannot prepare a launcher ahead of the next launch: ") +
                                           strerror(errno));
    }
    return;
  }
  auto prepared = std::make_unique<Prepared>(Prepared{std::move(*child), "", {}, {}, 0, {},
                                                      std::chrono::steady_clock::now()});
  std::string why;
  if (m_scopes && m_scopes->Available(why)) {
    prepared->applicationId = ApplicationIdOf(bundlePath);
    prepared->generation = m_scopes->Generation();
    prepared->scope = Prepared::Scope::kPending;
    Prepared* waiting = prepared.get();
    // Answered by the loop's dispatch of the bus (or before this returns).
    prepared->request = m_scopes->RequestScope(
        waiting->child.pid(), waiting->applicationId, [waiting](ApplicationScopes::Result result, const std::string& error) {
          switch (result) {
            case ApplicationScopes::Result::kMoved:
              waiting->scope = Prepared::Scope::kMoved;
              break;
            case ApplicationScopes::Result::kNoManager:
              waiting->scope = Prepared::Scope::kNoManager;
              break;
            case ApplicationScopes::Result::kFailed:
              waiting->scope = Prepared::Scope::kFailed;
              break;
          }
          waiting->scopeError = error;
        });
  }
  m_prepared = std::move(prepared);
}

void ScopedLauncher::Tend() {
  if (m_prepared && m_prepared->request && m_prepared->scope != Prepared::Scope::kPending) {
    m_prepared->request.reset();
  }
  if (m_prepareDue && !m_prepareFor.empty()) Prepare(m_prepareFor);
}

pollfd ScopedLauncher::PreparedPollFor() const {
  if (!m_prepared) return {-1, 0, 0};
  return {m_prepared->child.fd(), POLLIN, 0};
}

void ScopedLauncher::HearPrepared() {
  if (!m_prepared || m_prepared->child.Waiting()) return;
  const bool shortLived = std::chrono::steady_clock::now() - m_prepared->made < kShortLived;
  m_log.Log(LogSeverity::kInfo, "The launcher prepared for the next launch (pid " +
                                    std::to_string(m_prepared->child.pid()) + ") has ended" +
                                    (shortLived ? "; the next launch prepares another" : "; another is prepared"));
  m_prepared.reset();
  m_prepareDue = !shortLived;
}

pid_t ScopedLauncher::PreparedPid() const { return m_prepared ? m_prepared->child.pid() : -1; }

bool ScopedLauncher::PreparedReady(const std::string& bundlePath) {
  std::string why;
  const bool scoped = m_scopes && m_scopes->Available(why);
  return m_prepared && Unusable(bundlePath, scoped).empty();
}

std::string ScopedLauncher::Unusable(const std::string& bundlePath, bool scoped) {
  using Scope = Prepared::Scope;
  const Prepared& p = *m_prepared;
  if (!p.child.Waiting()) return "it has ended";
  if (!scoped) return {};  // no scope to be in: any prepared child serves
  switch (p.scope) {
    case Scope::kPending:
      return "its scope is not ready yet";
    case Scope::kNone:
      return "it was prepared while there was no user manager";
    case Scope::kFailed:
      return "it has no scope: " + p.scopeError;
    case Scope::kNoManager:
      // As a launch without a prepared child would: the application starts without a
      // scope, and the log says so once.
      NoteNoScope(p.scopeError);
      return {};
    case Scope::kMoved:
      break;
  }
  if (p.generation != m_scopes->Generation()) return "the user manager has restarted since it was prepared";
  // The scope is named for the application: another bundle, or this one changed, needs its own.
  if (const std::string id = ApplicationIdOf(bundlePath); id != p.applicationId) {
    return "its scope is named for " + p.applicationId + ", not " + id;
  }
  return {};
}

ExecOutcome ScopedLauncher::Launch(const std::string& program, const std::vector<std::string>& argv,
                                   const std::string& bundlePath) {
  std::string why;
  const bool scoped = m_scopes && m_scopes->Available(why);
  if (m_scopes && !scoped) NoteNoScope(why);
  if (!m_prepareFor.empty()) {
    // Whatever becomes of this launch, the next child is prepared for this bundle once the
    // loop waits (also when none was ready for this one).
    m_prepareFor = bundlePath;
    m_prepareDue = true;
  }
  if (m_prepared) {
    std::string reason = Unusable(bundlePath, scoped);
    if (reason.empty()) {
      std::unique_ptr<Prepared> prepared = std::move(m_prepared);
      if (auto outcome = prepared->child.Run(program, argv, environ, m_execBound)) return std::move(*outcome);
      reason = "it could not take the program";
    }
    m_prepared.reset();
    m_log.Log(LogSeverity::kInfo, program + " starts without the prepared launcher: " + reason);
  }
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
