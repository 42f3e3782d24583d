/*
 * Holds the settings of one profile as plain values: ReadProfile starts from a default object,
 * fills it through the setters, and later code reads it through the const getters. No setter
 * checks its value or ties it to another, so CheckUsbLabel can be on while LabelName is absent, a
 * case ProfileAcceptsVolume has to handle.
 */
#pragma once
// One recognisable kind of dongle, read from one enabled PairingWizardN section of the
// feature set. Only CopyFile, CheckUsbLabel and LabelName take part in the monitor's
// decisions; the other values are kept as read.

#include <cstdint>
#include <optional>
#include <string>

class ProfileData {
 public:
  using Text = std::optional<std::string>;

  // Starts with flags off, numbers zero and texts absent, the same values the Profile... helpers
  // give for an attribute they cannot read.
  ProfileData() = default;

  const Text& Mode() const { return m_essmMode; }
  void setMode(Text value) { m_essmMode = std::move(value); }
  const Text& ConfigPath() const { return m_sConfigPath; }
  void setConfigPath(Text value) { m_sConfigPath = std::move(value); }
  // Decides whether the bundle is copied from the dongle or the installed application is started.
  bool CopyFile() const { return m_bCopyFile; }
  void setCopyFile(bool value) { m_bCopyFile = value; }
  // While this is false, ProfileAcceptsVolume takes any volume and ignores LabelName.
  bool CheckUsbLabel() const { return m_bCheckUsbLabel; }
  void setCheckUsbLabel(bool value) { m_bCheckUsbLabel = value; }
  const Text& LabelName() const { return m_sLabelName; }
  void setLabelName(Text value) { m_sLabelName = std::move(value); }
  bool CheckUsbVidPid() const { return m_bCheckUsbVidPid; }
  void setCheckUsbVidPid(bool value) { m_bCheckUsbVidPid = value; }
  uint32_t UsbVid() const { return m_nUsbVid; }
  void setUsbVid(uint32_t value) { m_nUsbVid = value; }
  uint32_t UsbPid() const { return m_nUsbPid; }
  void setUsbPid(uint32_t value) { m_nUsbPid = value; }
  bool CheckWifiVidPid() const { return m_bCheckWifiVidPid; }
  void setCheckWifiVidPid(bool value) { m_bCheckWifiVidPid = value; }
  uint32_t WifiVid() const { return m_nWifiVid; }
  void setWifiVid(uint32_t value) { m_nWifiVid = value; }
  uint32_t WifiPid() const { return m_nWifiPid; }
  void setWifiPid(uint32_t value) { m_nWifiPid = value; }
  uint32_t HidVid() const { return m_nHidVid; }
  void setHidVid(uint32_t value) { m_nHidVid = value; }
  uint32_t HidPid() const { return m_nHidPid; }
  void setHidPid(uint32_t value) { m_nHidPid = value; }
  const Text& Mac() const { return m_sMac; }
  void setMac(Text value) { m_sMac = std::move(value); }
  const Text& UpdateUrl() const { return m_sUpdateUrl; }
  void setUpdateUrl(Text value) { m_sUpdateUrl = std::move(value); }

 private:
  Text m_essmMode;
  Text m_sConfigPath;
  bool m_bCopyFile = false;
  bool m_bCheckUsbLabel = false;
  Text m_sLabelName;
  bool m_bCheckUsbVidPid = false;
  // Zero also stands for an absent attribute, since ProfileHex returns 0 then; the two cannot be
  // told apart here.
  uint32_t m_nUsbVid = 0;
  uint32_t m_nUsbPid = 0;
  bool m_bCheckWifiVidPid = false;
  uint32_t m_nWifiVid = 0;
  uint32_t m_nWifiPid = 0;
  uint32_t m_nHidVid = 0;
  uint32_t m_nHidPid = 0;
  Text m_sMac;
  Text m_sUpdateUrl;
};
