#include "monitor/WifiSearch.h"

#include "monitor/MonitorTexts.h"

bool WifiInterfaceSearch(platform::Platform& platform) {
  if (platform.wifi.hasInterface()) {
    platform.log.NSLog(texts::kWifiFoundLine);
    return true;
  }
  platform.log.Log(platform::LogSeverity::kWarning, texts::kNoWifiLine);
  return false;
}
