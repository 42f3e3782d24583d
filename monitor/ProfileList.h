#pragma once
// The dongle profiles read from a parsed feature-set document: the one place that turns the
// PairingWizardN sections into ProfileData, shared by the monitor and the featureset tool so
// that what the tool shows is what the monitor uses.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/ProfileData.h"

class FunConfigReader;

using ProfileList = std::vector<std::shared_ptr<ProfileData>>;

// "PairingWizard<number>".
std::string ProfileSectionName(int32_t number);

// Attribute queries as the profiles read them. A value the reader cannot give in the asked
// form (an attribute written as a child element) reads as false / absent.
bool ProfileFlag(FunConfigReader& reader, const std::string& attribute, const std::string& section);
std::optional<std::string> ProfileText(FunConfigReader& reader, const std::string& attribute,
                                       const std::string& section);
// The text scanned as hexadecimal (ScanHexInt); 0 when absent.
uint32_t ProfileHex(FunConfigReader& reader, const std::string& attribute, const std::string& section);

// The profile of section PairingWizard<number>; none when that section is missing or not
// enabled.
std::shared_ptr<ProfileData> ReadProfile(FunConfigReader& reader, int32_t number);

// The unbroken run of enabled sections PairingWizard1, 2, ... (empty when PairingWizard1 is
// not enabled): `profileAt(number)` is asked for 1, 2, ... until it gives none.
ProfileList ReadProfileRun(
    FunConfigReader& reader,
    const std::function<std::shared_ptr<ProfileData>(int32_t number)>& profileAt);
// The same run read straight from the reader with ReadProfile.
ProfileList ReadProfileList(FunConfigReader& reader);
