#include "tools/featureset/probe.h"

#include <iostream>
#include <string>

#include "monitor/UsbProbe.h"
#include "platform/linux/devices/SysfsUsb.h"

int RunProbe(int argc, char** argv) {
  if (argc != 1 || std::string(argv[0]).starts_with("-")) {
    std::cerr << "featureset: probe takes one MOUNTPOINT\nTry 'featureset --help'.\n";
    return 2;
  }
  platform::linux_impl::SysfsUsb usb;
  return usbprobe::PrintUSBDeviceOfVolume(usb, argv[0], std::cout, std::cerr);
}
