#include "monitor/ProfileList.h"

#include <limits>

#include "common/FunConfigReader.h"
#include "common/QXObj.h"
#include "monitor/HexScan.h"

std::string ProfileSectionName(int32_t number) { return "PairingWizard" + std::to_string(number); }

bool ProfileFlag(FunConfigReader& reader, const std::string& attribute, const std::string& section) {
  try {
    return reader.boolValueForAttribute(attribute, section, false);
  } catch (const NumBaseException&) {
    // The attribute was written as a child element.
    return false;
  }
}

std::optional<std::string> ProfileText(FunConfigReader& reader, const std::string& attribute,
                                       const std::string& section) {
  try {
    return reader.stringForAttribute(attribute, section, std::nullopt);
  } catch (const NumBaseException&) {
    return std::nullopt;
  }
}

uint32_t ProfileHex(FunConfigReader& reader, const std::string& attribute, const std::string& section) {
  const std::optional<std::string> text = ProfileText(reader, attribute, section);
  return text ? ScanHexInt(*text) : 0;
}

std::shared_ptr<ProfileData> ReadProfile(FunConfigReader& reader, int32_t number) {
  const std::string section = ProfileSectionName(number);
  if (!ProfileFlag(reader, "Enabled", section)) return nullptr;

  auto profile = std::make_shared<ProfileData>();
  profile->setMode(ProfileText(reader, "ScreenShareMode", section));
  profile->setConfigPath(ProfileText(reader, "ConfigPath", section));
  profile->setCopyFile(ProfileFlag(reader, "CopyFile", section));
  profile->setCheckUsbLabel(ProfileFlag(reader, "CheckUsbLabel", section));
  profile->setLabelName(ProfileText(reader, "LabelName", section));
  profile->setCheckUsbVidPid(ProfileFlag(reader, "CheckUsbVidPid", section));
  profile->setUsbVid(ProfileHex(reader, "UsbVid", section));
  profile->setUsbPid(ProfileHex(reader, "UsbPid", section));
  profile->setCheckWifiVidPid(ProfileFlag(reader, "CheckWifiVidPid", section));
  profile->setWifiVid(ProfileHex(reader, "WifiVid", section));
  profile->setWifiPid(ProfileHex(reader, "WifiPid", section));
  profile->setHidVid(ProfileHex(reader, "HidVid", section));
  profile->setHidPid(ProfileHex(reader, "HidPid", section));
  profile->setMac(ProfileText(reader, "MAC", section));
  profile->setUpdateUrl(ProfileText(reader, "UpdateUrl", section));
  return profile;
}

ProfileList ReadProfileRun(
    FunConfigReader& reader,
    const std::function<std::shared_ptr<ProfileData>(int32_t number)>& profileAt) {
  ProfileList profiles;
  if (!ProfileFlag(reader, "Enabled", ProfileSectionName(1))) return profiles;
  for (int32_t number = 1; number < std::numeric_limits<int32_t>::max(); ++number) {
    std::shared_ptr<ProfileData> profile = profileAt(number);
    if (!profile) break;
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

ProfileList ReadProfileList(FunConfigReader& reader) {
  return ReadProfileRun(reader, [&reader](int32_t number) { return ReadProfile(reader, number); });
}
