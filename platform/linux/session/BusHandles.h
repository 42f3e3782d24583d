#pragma once
// Cleanup owners for sd-bus objects: a slot (a pending call's answer, a match), a message
// and a reference to a connection, each released when its owner goes.

#include <systemd/sd-bus.h>

#include <memory>

namespace platform::linux_impl {

struct BusSlotUnref {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using BusSlotPtr = std::unique_ptr<sd_bus_slot, BusSlotUnref>;

struct BusMessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusMessagePtr = std::unique_ptr<sd_bus_message, BusMessageUnref>;

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_unref(bus); }
};
using BusRef = std::unique_ptr<sd_bus, BusUnref>;

}  // namespace platform::linux_impl
