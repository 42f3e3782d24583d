#pragma once
// The dongle that waits for this user's session: while the session is not the active one on
// the dongle's seat, nothing is launched or alerted; the dongle is kept and handled when the
// session is active there again, if it is still mounted then.

#include <optional>

#include "monitor/LaunchPlan.h"
#include "platform/Platform.h"

class SessionWait {
 public:
  explicit SessionWait(platform::Platform& platform) : m_platform(platform) {}

  // When this user's session is not the active one: logs why nothing happens and keeps the
  // plan's dongle; true then.
  bool HoldIfInactive(LaunchPlan& plan);
  // Keeps the plan's dongle (the launch found the session inactive and logged it).
  void Hold(const LaunchPlan& plan);
  // The volume at `path` went away: it no longer waits.
  void Forget(const std::string& path);
  // Once the session is active on the dongle's seat: the dongle that waited, taken from the
  // wait (logged).
  std::optional<platform::VolumeEvent> TakeOnceActive();

  const std::optional<platform::VolumeEvent>& Pending() const { return m_pendingDongle; }

 private:
  platform::Platform& m_platform;
  std::optional<platform::VolumeEvent> m_pendingDongle;
};
