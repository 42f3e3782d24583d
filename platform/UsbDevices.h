#pragma once
// The USB device registry as the volume probe needs it: from a mounted volume to the block
// device under it, from there to the USB device that carries it, and that device's
// identity. platform/linux/devices/SysfsUsb.h is the real one (over sysfs).
//
// Operations that can fail return 0 on success and otherwise a status code (an errno
// value on Linux), which the probe logs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// The number of a device (a file system's st_dev).
struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
};

// A block device (a partition or a whole disk) as a node of the device tree.
struct BlockDevice {
  std::string node;  // where the registry keeps it (an absolute sysfs path on Linux)
  std::string name;  // the kernel's name, e.g. "sdb1"
};

// A USB device as an entry of the registry (the device, not one of its interfaces).
struct UsbDevice {
  std::string node;
  bool operator==(const UsbDevice&) const = default;
};

// A platform object held by a record; destroying it releases the object.
class UsbObject {
 public:
  virtual ~UsbObject() = default;
};

// An open reference to one USB device from which its identity is read. Each read may
// fail on its own (for instance when the device goes away). Destroying it releases the
// device.
class UsbDeviceInterface : public UsbObject {
 public:
  // USB location: the bus number in the top byte, then one hexadecimal digit per port of
  // the port path from the root hub (bus 1, ports 1.4 -> 0x01140000).
  virtual int GetLocationID(uint32_t& locationID) = 0;
  virtual int GetDeviceVendor(uint16_t& vendorID) = 0;
  virtual int GetDeviceProduct(uint16_t& productID) = 0;
};

class UsbDevices {
 public:
  virtual ~UsbDevices() = default;

  // The number of the device holding the file system of `path` (stat).
  virtual int deviceNumberOfPath(const std::string& path, DeviceNumber& number) = 0;

  // The block device with that number. ENOENT when no block device has it (a file system
  // without one: tmpfs, overlay, network); another status when the registry cannot be read.
  virtual int blockDevice(const DeviceNumber& number, BlockDevice& device) = 0;

  // The nearest USB device above `device` in the device tree, the one that actually
  // carries it; `usb` stays none when no USB device does. Non-zero when the tree cannot be
  // read.
  virtual int usbDeviceCarrying(const BlockDevice& device, std::optional<UsbDevice>& usb) = 0;

  // The device's registry name: its product string, else its name in the tree. None when
  // it cannot be read.
  virtual std::optional<std::string> deviceName(const UsbDevice& device) = 0;

  // Opens the device for reading its identity; `handle` is set on success.
  virtual int openDevice(const UsbDevice& device,
                         std::unique_ptr<UsbDeviceInterface>& handle) = 0;
};

}  // namespace platform
