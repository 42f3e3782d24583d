#include <cstdio>
#include <ostream>
#include <vector>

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

// A log line on one line: its own trailing line breaks dropped.
std::string OneLine(std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The device's own text, shown on a terminal: control characters escaped so that it
// cannot move the cursor or change the terminal's state.
std::string Printable(const std::string& text) {
  std::string shown;
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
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
      err << "No USB device carries " << mountPoint << "\n";
    } else {
      err << "The USB device carrying " << mountPoint << " could not be read\n";
    }
    return 1;
  }
  out << "Device name: " << Printable(info->deviceName.value_or(std::string())) << "\n"
      << "Location ID: " << Hex(info->locationID, 8) << "\n"
      << "UsbVid: " << Hex(info->VendorID, 4) << "\n"
      << "UsbPid: " << Hex(info->ProductID, 4) << "\n";
  return 0;
}

}  // namespace usbprobe
