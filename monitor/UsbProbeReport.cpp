#include <cstdio>
#include <ostream>
#include <vector>

#include "log/PrintableText.h"
#include "monitor/UsbProbe.h"

namespace usbprobe {

namespace {

// Keeps the probe's log lines to explain a failure.
class CollectedLog : public platform::SystemLog {
 public:
  void NSLog(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;
};

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

// A log line on one line, escaped as the log escapes it (it may carry the device's own
// name): its own trailing line breaks dropped.
std::string OneLine(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return talk_base::PrintableText(line);
}

}  // namespace

int PrintUSBDeviceOfVolume(platform::UsbDevices& usb, const std::string& mountPoint,
                           std::ostream& out, std::ostream& err) {
  CollectedLog log;
  std::unique_ptr<DXUSBInformation> info;
  const bool found = getUSBInfoWithMountedVolume(usb, log, mountPoint, &info);
  if (!found || !info) {
    for (const auto& line : log.lines) err << OneLine(line) << "\n";
    if (!found) {
      err << "No USB device carries " << talk_base::PrintableText(mountPoint) << "\n";
    } else {
      err << "The USB device carrying " << talk_base::PrintableText(mountPoint) << " could not be read\n";
    }
    return 1;
  }
  out << "Device name: " << talk_base::PrintableText(info->deviceName.value_or(std::string())) << "\n"
      << "Location ID: " << Hex(info->locationID, 8) << "\n"
      << "UsbVid: " << Hex(info->VendorID, 4) << "\n"
      << "UsbPid: " << Hex(info->ProductID, 4) << "\n";
  return 0;
}

}  // namespace usbprobe
