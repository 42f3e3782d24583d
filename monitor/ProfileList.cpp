/*
 * Turns the feature set's numbered sections into ProfileData objects, prints them as a table and
 * matches a profile against a volume's name. ReadProfileList passes ReadProfile to ReadProfileRun,
 * which counts up from 1 and stops at the first number that yields nothing. ReadProfile fetches
 * its values through ProfileFlag, ProfileText and ProfileHex, which turn the reader's
 * NumBaseException into a default. Position i of the list is therefore section i + 1, and the
 * table numbers its rows on that basis.
 */
#include "monitor/ProfileList.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <ostream>

#include "common/FunConfigReader.h"
#include "common/QXObj.h"
#include "log/PrintableText.h"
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
  // Tested before anything else is read; the null result is also what ends the run in
  // ReadProfileRun.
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
  // Asked before the callback is used, so with the first section off `profileAt` is never called,
  // whatever it would return.
  if (!ProfileFlag(reader, "Enabled", ProfileSectionName(1))) return profiles;
  // The bound keeps the counter from overflowing; the run normally ends at the break.
  for (int32_t number = 1; number < std::numeric_limits<int32_t>::max(); ++number) {
    std::shared_ptr<ProfileData> profile = profileAt(number);
    // A gap ends the list: with sections 1, 2 and 4 enabled it holds two profiles, and section 4
    // is never looked at.
    if (!profile) break;
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

ProfileList ReadProfileList(FunConfigReader& reader) {
  return ReadProfileRun(reader, [&reader](int32_t number) { return ReadProfile(reader, number); });
}

namespace {

std::string Quoted(const std::optional<std::string>& text) {
  // The bare dash marks an absent text, distinct from an empty one, which prints as a pair of
  // quotes.
  if (!text) return "-";
  // Appended piece by piece: GCC 12 at -O3 takes "\"" + text + "\"" for an overlapping copy
  // (a false -Wrestrict warning that fails the Release build).
  std::string quoted = "\"";
  quoted += talk_base::PrintableText(*text, /*escapeQuotes=*/true);
  quoted += '"';
  return quoted;
}

// Four digits are the minimum, not a limit: 0x5AC prints as "0x05AC", and a full 32-bit value
// takes ten characters, which fit the buffer with its terminator.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04" PRIX32, value);
  return text;
}

}  // namespace

void WriteProfileTable(const ProfileList& profiles, std::ostream& out) {
  out << "#\tsection\tLabelName\tCheckUsbLabel\tCopyFile\tUsbVid\tUsbPid\tWifiVid\tWifiPid"
         "\tHidVid\tHidPid\n";
  int32_t number = 0;
  for (const auto& profile : profiles) {
    ++number;
    out << number << '\t' << ProfileSectionName(number) << '\t' << Quoted(profile->LabelName())
        << '\t' << (profile->CheckUsbLabel() ? "YES" : "NO") << '\t'
        << (profile->CopyFile() ? "YES" : "NO") << '\t' << Hex(profile->UsbVid()) << '\t'
        << Hex(profile->UsbPid()) << '\t' << Hex(profile->WifiVid()) << '\t'
        << Hex(profile->WifiPid()) << '\t' << Hex(profile->HidVid()) << '\t'
        << Hex(profile->HidPid()) << '\n';
  }
}

// How two names compare is left to the caller's `sameText`, which is called only when both names
// exist.
bool ProfileAcceptsVolume(const ProfileData& profile, const std::optional<std::string>& volumeName,
                          const std::function<bool(const std::string&, const std::string&)>& sameText) {
  // Without the label check even a volume with no name is accepted. With the check on, a profile
  // that lacks a LabelName accepts nothing.
  if (!profile.CheckUsbLabel()) return true;
  // A volume without a readable name must not pass for every label.
  if (!volumeName || !profile.LabelName()) return false;
  return sameText(*volumeName, *profile.LabelName());
}
