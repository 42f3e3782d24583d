#pragma once
// The operator's view: why the monitor would or would not start an application now. Looks
// at everything the monitor would look at (bundle, profiles, mounted volumes, Wi-Fi, folders,
// the per-user lock) and changes nothing: it launches nothing, shows no alert and writes no
// file or user default.

#include <iosfwd>
#include <string>

#include "platform/Platform.h"

// Writes the report to `out`. `bundleContents` is the folder holding the monitor's
// Info.plist, as the report names it. Returns true when a dongle would launch now: a
// mounted removable volume is accepted by a profile and nothing stops the launch.
bool CheckMonitor(platform::Platform& platform, platform::InstanceLock& lock,
                  const std::string& bundleContents, std::ostream& out);
