#pragma once
// The USB device registry over sysfs. A mounted file system's device number names its
// block device under <root>/dev/block/MAJOR:MINOR, a link into <root>/devices; the USB
// device that carries it is the nearest directory above it that has "idVendor" and
// "idProduct".

#include <functional>
#include <string>

#include "platform/UsbDevices.h"

namespace platform::linux_impl {

class SysfsUsb : public UsbDevices {
 public:
  // The step from a path to the number of the device holding it; 0 or an errno value.
  using StatStep = std::function<int(const std::string& path, DeviceNumber& number)>;

  // `sysfsRoot` is where sysfs is mounted ("/sys"); `statStep` defaults to stat(2).
  explicit SysfsUsb(std::string sysfsRoot = "/sys", StatStep statStep = {});

  int deviceNumberOfPath(const std::string& path, DeviceNumber& number) override;
  int blockDevice(const DeviceNumber& number, BlockDevice& device) override;
  int usbDeviceCarrying(const BlockDevice& device, std::optional<UsbDevice>& usb) override;
  std::optional<std::string> deviceName(const UsbDevice& device) override;
  int openDevice(const UsbDevice& device, std::unique_ptr<UsbDeviceInterface>& handle) override;

  // The real stat(2) step.
  static int StatDeviceNumber(const std::string& path, DeviceNumber& number);

 private:
  std::string m_sRoot;
  StatStep m_statStep;
};

// Location ID from a device's bus number and port path as sysfs gives them ("devpath":
// "1.4", or "0" for a root hub). 0 or EINVAL (malformed) / ERANGE (a bus above 255, a port
// above 15 or more than six ports, which one hexadecimal digit each cannot hold).
int LocationIDFromSysfs(const std::string& busnum, const std::string& devpath,
                        uint32_t& locationID);

}  // namespace platform::linux_impl
