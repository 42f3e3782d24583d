#pragma once
// The monitor's dongle profiles, read once at start-up from its feature set, with the lines
// the monitor logs while reading them: the feature set's path for the list and before each
// profile, and each profile's label settings. Why a feature set gives no profiles is logged
// once; a document that does not parse is presented as an error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/FunConfigReader.h"
#include "monitor/ProfileList.h"
#include "platform/Platform.h"

class FeatureSetProfiles {
 public:
  explicit FeatureSetProfiles(platform::Platform& platform);
  ~FeatureSetProfiles();

  // The unbroken run of enabled sections PairingWizard1, 2, ...
  ProfileList ReadProfiles();
  // The profile of section PairingWizard<number>; none when that section is missing or
  // not enabled; an empty profile when the feature set has no usable document. Answered
  // from the one reading of the feature set.
  std::shared_ptr<ProfileData> Profile(int32_t number);

 private:
  // What the one reading of the feature set gave.
  enum class State { kNotRead, kNoDocument, kParseFailed, kParsed };
  // Where FeatureSet.dat is among the resources (none when it is not), located once.
  const std::optional<std::string>& Path();
  // Reads, decrypts and parses FeatureSet.dat; says in the log why there are no profiles.
  void Load();

  platform::Platform& m_platform;
  State m_state = State::kNotRead;
  bool m_pathKnown = false;
  std::optional<std::string> m_path;
  std::unique_ptr<FunConfigReader> m_reader;
};
