#pragma once
// What makes a running program an instance of an application bundle, one rule for every
// Workspace implementation.

#include <string_view>

namespace platform {

// Whether `executable` lies inside a folder named `bundleName`: the name is a whole folder
// component of the path (…/Tavelo.app/Contents/MacOS/Tavelo); the last component, the
// program's own name, does not count (nor does a trailing "/": "…/Tavelo.app/" is the
// folder itself, not a program in it). Case and every byte count; "//" is one separator.
bool ExecutableInBundle(std::string_view executable, std::string_view bundleName);

}  // namespace platform
