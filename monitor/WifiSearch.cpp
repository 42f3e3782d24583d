#include "monitor/WifiSearch.h"

#include "monitor/LogEvents.h"
#include "monitor/MonitorTexts.h"

bool WifiInterfaceSearch(platform::Platform& platform, const LaunchPlan* plan) {
  if (platform.wifi.hasInterface()) {
    platform.log.NSLog(texts::kWifiFoundLine);
    return true;
  }
  platform.log.Event(platform::LogSeverity::kWarning, texts::kNoWifiLine,
                     plan ? DongleEvent(platform::LogEventKind::kNoWifi, *plan)
                          : platform::LogEvent{platform::LogEventKind::kNoWifi});
  return false;
}
