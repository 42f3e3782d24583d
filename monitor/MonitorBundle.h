#pragma once
// What the monitor reads from its own bundle: the Info.plist key that names the application
// bundle on the dongles, and the resource that holds the dongle profiles. The monitor, its
// --check report and the program's start-up all take these names from here.

#include <optional>
#include <string>

#include "platform/Platform.h"

// The Info.plist key whose value is the application bundle's file name (Tavelo.app).
inline constexpr char kBundleNameKey[] = "nDXBundleName";
// The feature set, relative to the bundle's resources folder.
inline constexpr char kFeatureSetResource[] = "UI/Default/FeatureSet.dat";

// The full path of the file `relativePath` ("UI/Default/FeatureSet.dat") among the bundle's
// resources, or none when there is no such file.
std::optional<std::string> ResourcePath(platform::MainBundle& bundle, const std::string& relativePath);
