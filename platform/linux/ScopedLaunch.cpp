/*
 * Starts a program as a plain spawn, or as a held child that is moved into a scope and then
 * released. A missing scope costs one warning at most, while a child that cannot be made or
 * released fails the launch with -1.
 */
#include "platform/linux/ScopedLaunch.h"

#include <cerrno>

#include "platform/linux/HeldChild.h"
#include "platform/linux/PathNames.h"
#include "platform/linux/PropertyLists.h"
#include "platform/linux/Workspace.h"

namespace platform::linux_impl {

std::string ApplicationIdOf(const std::string& bundlePath) {
  if (auto id = stringInDictionaryFile(bundlePath + "/Contents/Info.plist", "CFBundleIdentifier"); id && !id->empty()) {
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

pid_t ScopedLauncher::Launch(const std::string& program, const std::vector<std::string>& argv,
                             const std::string& bundlePath) {
  if (!m_scopes) return spawnProgram(program, argv);
  std::string why;
  if (!m_scopes->Available(why)) {
    NoteNoScope(why);
    return spawnProgram(program, argv);
  }
  auto child = HeldChild::Start(program, argv);
  if (!child) return -1;
  // Must come before Release, or the program would already run outside its scope. A failed move
  // still goes on to the release.
  if (!m_scopes->MoveIntoScope(child->pid(), ApplicationIdOf(bundlePath), why)) NoteNoScope(why);
  if (const int error = child->Release()) {
    errno = error;
    return -1;
  }
  return child->pid();
}

}  // namespace platform::linux_impl
