#include "monitor/SessionWait.h"

#include "monitor/LogEvents.h"
#include "monitor/LogFormat.h"
#include "monitor/MonitorTexts.h"

bool SessionWait::HoldIfInactive(LaunchPlan& plan) {
  CheckLaunchBlockers(plan, m_platform, kCheckSession);
  if (!plan.Blocked(LaunchBlocker::kSessionInactive) || !plan.dongle) return false;
  m_platform.log.Event(platform::LogSeverity::kInfo,
                       DescribeLaunchBlocker(plan, LaunchBlocker::kSessionInactive, BlockerText::kLogLine),
                       DongleEvent(platform::LogEventKind::kSessionInactive, plan));
  Hold(plan);
  return true;
}

void SessionWait::Hold(const LaunchPlan& plan) {
  m_pendingDongle = platform::VolumeEvent{plan.dongle->name, plan.dongle->path, plan.dongle->seat};
}

void SessionWait::Forget(const std::string& path) {
  if (m_pendingDongle && m_pendingDongle->path == path) m_pendingDongle.reset();
}

std::optional<platform::VolumeEvent> SessionWait::TakeOnceActive() {
  if (!m_pendingDongle || m_platform.session.State(m_pendingDongle->seat) != platform::SessionState::Active) {
    return std::nullopt;
  }
  platform::VolumeEvent event = std::move(*m_pendingDongle);
  m_pendingDongle.reset();
  m_platform.log.NSLog(FormatLogLine(texts::kSessionActiveLine, {event.path}));
  return event;
}
