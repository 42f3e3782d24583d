// The volume-to-USB-device probe.
//
// From a mount path to the device: the path's file (stat; a path that does not resolve is
// "Find path", any other failure to read the file's device number is the catalog step),
// the block device with that number (the volume's device; the volume-parameter step),
// then the USB device that carries that block device. That device is the nearest USB
// device above it in the device tree, never one picked by a likeness of names: a name
// prefix would give a volume on disk10 to the device of disk1 and never match a short name.

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "monitor/UsbProbe.h"

namespace usbprobe {

namespace {

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// stat failures that mean the path itself does not lead to a file.
bool PathNotFound(int status) {
  return status == ENOENT || status == ENOTDIR || status == ENAMETOOLONG || status == ELOOP ||
         status == EACCES;
}

}  // namespace

bool getUSBInfoWithMountedVolume(platform::UsbDevices& usb, platform::SystemLog& log,
                                 const std::string& path,
                                 std::unique_ptr<DXUSBInformation>* usbInfo) {
  platform::DeviceNumber number;
  if (const int status = usb.deviceNumberOfPath(path, number)) {
    if (PathNotFound(status)) {
      log.Log(platform::LogSeverity::kWarning, "Find path - " + path + " failed");
    } else {
      log.Log(platform::LogSeverity::kWarning, "FSGetCatalogInfo failed. Path - " + path);
    }
    return false;
  }

  platform::BlockDevice volume;
  if (const int status = usb.blockDevice(number, volume)) {
    // No block device under the file system (tmpfs, network): no device can carry it.
    if (status == ENOENT) return false;
    log.Log(platform::LogSeverity::kWarning, "FSGetVolumeParms failed. Path - " + path);
    return false;
  }

  std::optional<platform::UsbDevice> device;
  if (usb.usbDeviceCarrying(volume, device) != 0) {
    log.Log(platform::LogSeverity::kWarning, "BusProber: error in -refresh at IOServiceGetMatchingServices()");
    return false;
  }
  if (!device) return false;

  auto info = GetUSBInfo(usb, log, *device);
  if (usbInfo != nullptr) *usbInfo = std::move(info);
  return true;
}

std::unique_ptr<DXUSBInformation> GetUSBInfo(platform::UsbDevices& usb,
                                             platform::SystemLog& log,
                                             const platform::UsbDevice& device) {
  auto info = std::make_unique<DXUSBInformation>();

  const std::string name = usb.deviceName(device).value_or(std::string());
  log.NSLog("Device name:" + name);
  info->deviceName = name;

  std::unique_ptr<platform::UsbDeviceInterface> handle;
  const int opened = usb.openDevice(device, handle);
  if (opened != 0 || !handle) {
    log.NSLog(Format("IOCreatePlugInInterfaceForService returned 0x%08x.\n",
                     static_cast<unsigned>(opened)));
    return nullptr;
  }
  info->deviceInterface = std::move(handle);

  uint32_t locationID = 0;
  if (const int status = info->deviceInterface->GetLocationID(locationID)) {
    log.NSLog(Format("GetLocationID returned 0x%08x.\n", static_cast<unsigned>(status)));
    return nullptr;
  }
  log.NSLog(Format("Location ID: 0x%x\n\n", static_cast<unsigned>(locationID)));
  info->locationID = locationID;

  if (const int status = info->deviceInterface->GetDeviceVendor(info->VendorID)) {
    log.NSLog(Format("GetDeviceVendor returned 0x%08x.\n", static_cast<unsigned>(status)));
    return nullptr;
  }
  log.NSLog(Format("Vendor ID: 0x%x\n\n", static_cast<unsigned>(info->VendorID)));

  if (const int status = info->deviceInterface->GetDeviceProduct(info->ProductID)) {
    log.NSLog(Format("GetDeviceProduct returned 0x%08x.\n", static_cast<unsigned>(status)));
    return nullptr;
  }
  log.NSLog(Format("Product ID: 0x%x\n\n", static_cast<unsigned>(info->ProductID)));

  return info;
}

}  // namespace usbprobe

bool VolumeUsbProbe::getUSBInfoWithMountedVolume(const std::string& path,
                                                 std::unique_ptr<DXUSBInformation>* usbInfo) {
  if (m_pUsbDevices == nullptr) {
    // No registry to ask: the list of USB devices cannot even be requested.
    m_log.Log(platform::LogSeverity::kWarning, "BusProber: error in -refresh at IOServiceMatching() - dictionary was NULL");
    return false;
  }
  return usbprobe::getUSBInfoWithMountedVolume(*m_pUsbDevices, m_log, path, usbInfo);
}

std::unique_ptr<DXUSBInformation> VolumeUsbProbe::GetUSBInfo(const platform::UsbDevice& device) {
  if (m_pUsbDevices == nullptr) return nullptr;
  return usbprobe::GetUSBInfo(*m_pUsbDevices, m_log, device);
}
