#pragma once
// Reading the monitor's feature set: path, key, file, document. The monitor's start-up and
// the --check report both load it here and only word the outcome their own way, so the two
// cannot disagree about which feature set gives profiles.

#include <memory>
#include <optional>
#include <string>

#include "common/FunConfigReader.h"
#include "platform/Platform.h"

// Why a feature set gives no profiles, in the order the steps run.
enum class FeatureSetProblem {
  kNone,         // read and parsed
  kNoResource,   // the resources hold no FeatureSet.dat
  kUnusableKey,  // the Info.plist's FeatureSetKey is not a key
  kUnreadable,   // the file cannot be read or decrypted
  kNoDocument,   // the archive holds no document
  kNoParse,      // the document does not parse
};

struct LoadedFeatureSet {
  FeatureSetProblem problem = FeatureSetProblem::kNone;
  // kUnusableKey, kUnreadable: the reason; kNoDocument: what the archive held instead.
  std::string detail;
  // The parsed document; only without a problem.
  std::unique_ptr<FunConfigReader> reader;
};

// The feature set's path among the bundle's resources, or none.
std::optional<std::string> FeatureSetPath(platform::MainBundle& bundle);

// Reads, decrypts (with the key the bundle's Info.plist sets, else the default) and parses
// the feature set at `path`; none stands for a bundle without one.
LoadedFeatureSet LoadFeatureSet(platform::MainBundle& bundle, const std::optional<std::string>& path);
