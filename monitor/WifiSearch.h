#pragma once
// Whether the computer has a Wi-Fi interface: the dongle's application shares the screen
// over it, so without one the monitor alerts instead of launching.

#include "platform/Platform.h"

// Asks the platform afresh and logs the answer.
bool WifiInterfaceSearch(platform::Platform& platform);
