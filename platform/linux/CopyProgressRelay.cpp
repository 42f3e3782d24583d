#include "platform/linux/CopyProgressRelay.h"

namespace platform::linux_impl {

std::string ApplicationNameOf(const std::string& bundlePath) {
  std::string name = bundlePath;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
  return name;
}

void CopyProgressRelay::OnStart(uint64_t totalBytes) {
  m_started = true;
  m_progress.CopyStarted(m_application, totalBytes);
  if (m_inner) m_inner->OnStart(totalBytes);
}

void CopyProgressRelay::OnProgress(uint64_t bytesDone, uint64_t bytesTotal) {
  m_progress.CopyAdvanced(bytesDone);
  if (m_inner) m_inner->OnProgress(bytesDone, bytesTotal);
}

}  // namespace platform::linux_impl
