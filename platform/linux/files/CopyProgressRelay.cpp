/*
 * Passes start and progress to the user's display first, then to the inner observer if there is
 * one; m_started later decides whether CopyFinished is due.
 */
#include "platform/linux/files/CopyProgressRelay.h"

namespace platform::linux_impl {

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
