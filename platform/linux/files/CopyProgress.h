#pragma once
// Telling the user about a long copy from the dongle. The copy reports to it as it goes;
// what the user sees (nothing for a short copy, a desktop notification updated in place
// for a long one: session/DesktopNotifications.h) is not the copy's business. None of
// these calls may wait: the copy must run at the speed of the stick, whatever the desktop
// does.

#include <cstdint>
#include <string>

namespace platform::linux_impl {

class CopyProgress {
 public:
  virtual ~CopyProgress() = default;
  // A copy of `application` (its display name) begins; `totalBytes` is what it will write.
  virtual void CopyStarted(const std::string& application, uint64_t totalBytes) = 0;
  // So many bytes of the total are written.
  virtual void CopyAdvanced(uint64_t doneBytes) = 0;
  // The copy ended: complete (`succeeded`), or failed for `error`.
  virtual void CopyFinished(bool succeeded, const std::string& error) = 0;
};

}  // namespace platform::linux_impl
