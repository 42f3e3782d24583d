#pragma once
// The seat a block device belongs to, as udev assigns devices to seats (the seats logind
// puts sessions on).

#include <sys/types.h>

#include <string>

struct udev;

namespace platform::linux_impl {

// The ID_SEAT of the block device `devno` or of its nearest parent that has one (a seat is
// given to a hub or a port, and what is plugged in below it is on that seat); else the
// default seat, as for a device udev does not know. Asks udev's database and sysfs only,
// never the volume. `context` may be null: the default seat then.
std::string blockDeviceSeat(struct udev* context, dev_t devno);

}  // namespace platform::linux_impl
