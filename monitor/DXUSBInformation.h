#pragma once
// The identity of the USB device behind a volume, as the volume probe reads it. The record
// owns what it holds: destroying it releases the device reference and any other platform
// object it was given.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/UsbDevices.h"

class DXUSBInformation {
 public:
  DXUSBInformation() = default;
  DXUSBInformation(const DXUSBInformation&) = delete;
  DXUSBInformation& operator=(const DXUSBInformation&) = delete;
  ~DXUSBInformation();

  // Never set by the probe; released with the record when set.
  std::unique_ptr<platform::UsbObject> notification;
  // The open device the identity was read from; kept until the record goes.
  std::unique_ptr<platform::UsbDeviceInterface> deviceInterface;
  std::optional<std::string> deviceName;
  uint32_t locationID = 0;
  uint16_t VendorID = 0;
  uint16_t ProductID = 0;
  // Never set by the probe.
  std::optional<std::string> m_DongleVolumeName;
  std::optional<std::string> m_DongleBundlePath;
};
