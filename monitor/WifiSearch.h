#pragma once
// Whether the computer has a Wi-Fi interface: the dongle's application shares the screen
// over it, so without one the monitor alerts instead of launching.

#include "monitor/LaunchPlan.h"
#include "platform/Platform.h"

// Asks the platform afresh and logs the answer; the event of a missing interface names the
// plan's dongle when there is one.
bool WifiInterfaceSearch(platform::Platform& platform, const LaunchPlan* plan = nullptr);
