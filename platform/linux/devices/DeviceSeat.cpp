#include "platform/linux/devices/DeviceSeat.h"

#include <libudev.h>

#include <memory>

#include "platform/DesktopSession.h"

namespace platform::linux_impl {
namespace {

struct UnrefDevice {
  void operator()(udev_device* device) const { udev_device_unref(device); }
};

}  // namespace

std::string blockDeviceSeat(struct udev* context, dev_t devno) {
  if (!context) return kDefaultSeat;
  const std::unique_ptr<udev_device, UnrefDevice> device(udev_device_new_from_devnum(context, 'b', devno));
  // The parents belong to the device: only the device itself is released.
  for (udev_device* at = device.get(); at; at = udev_device_get_parent(at)) {
    const char* seat = udev_device_get_property_value(at, "ID_SEAT");
    if (seat && *seat) return seat;
  }
  return kDefaultSeat;
}

}  // namespace platform::linux_impl
