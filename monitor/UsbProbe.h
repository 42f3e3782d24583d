#pragma once
// The volume-to-USB-device probe: finds the USB device that carries a mounted volume and
// reads its identity. The monitor's own flow never uses it: `VolumeUsbProbe` runs it with a
// registry and a system log; the featureset tool runs the functions directly.

#include <memory>
#include <string>

#include "monitor/DXUSBInformation.h"
#include "platform/Platform.h"
#include "platform/UsbDevices.h"

namespace usbprobe {

// True when a USB device carries the volume at `path`. Then, when `usbInfo` is given, it
// receives the device's identity, or none when that could not be read.
bool getUSBInfoWithMountedVolume(platform::UsbDevices& usb, platform::SystemLog& log,
                                 const std::string& path,
                                 std::unique_ptr<DXUSBInformation>* usbInfo);

// The identity of one USB device, or none when it cannot be read.
std::unique_ptr<DXUSBInformation> GetUSBInfo(platform::UsbDevices& usb,
                                             platform::SystemLog& log,
                                             const platform::UsbDevice& device);

}  // namespace usbprobe

// The probe with the registry it asks and the log it writes to.
class VolumeUsbProbe {
 public:
  explicit VolumeUsbProbe(platform::SystemLog& log) : m_log(log) {}

  // The USB registry the probe asks (not owned; must outlive the probe). Without one the
  // probe finds no device.
  void setUsbDevices(platform::UsbDevices* usbDevices) { m_pUsbDevices = usbDevices; }
  // True when a USB device carries the volume at `path`; its identity, or none when it
  // cannot be read, goes to `usbInfo` when given.
  bool getUSBInfoWithMountedVolume(const std::string& path, std::unique_ptr<DXUSBInformation>* usbInfo);
  std::unique_ptr<DXUSBInformation> GetUSBInfo(const platform::UsbDevice& device);

 private:
  platform::SystemLog& m_log;
  platform::UsbDevices* m_pUsbDevices = nullptr;
};

#include <iosfwd>

namespace usbprobe {

// For an administrator: prints, on `out`, the name, location ID and identifiers of the USB
// device behind the volume at `mountPoint`, the identifiers in the form a profile's
// "UsbVid" and "UsbPid" take. 0 when printed; 1, with the reason on `err`, when no USB
// device carries the volume or its identity cannot be read.
int PrintUSBDeviceOfVolume(platform::UsbDevices& usb, const std::string& mountPoint,
                           std::ostream& out, std::ostream& err);

}  // namespace usbprobe
