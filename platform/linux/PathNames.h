#pragma once
// The path helpers of platform/PathNames.h, and the names the desktop shows for a path.

#include <string>

#include "platform/PathNames.h"

namespace platform::linux_impl {

using platform::lastName;
using platform::parentFolder;
using platform::PathParts;
using platform::splitPath;

// The bundle's own name without its ".app" (…/Tavelo.app/ -> Tavelo), as the desktop shows it.
std::string ApplicationNameOf(const std::string& bundlePath);

}  // namespace platform::linux_impl
