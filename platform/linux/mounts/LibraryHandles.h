#pragma once
// Owners of the handles that libmount, libblkid and libudev hand out, so each is released
// on every way out of a function.

#include <blkid/blkid.h>
#include <libmount/libmount.h>
#include <libudev.h>

#include <cstdio>
#include <memory>
#include <type_traits>

namespace platform::linux_impl {

template <auto Release>
struct ReleaseWith {
  template <typename T>
  void operator()(T* handle) const noexcept {
    Release(handle);
  }
};

using MountTablePtr = std::unique_ptr<libmnt_table, ReleaseWith<mnt_unref_table>>;
using MountIterPtr = std::unique_ptr<libmnt_iter, ReleaseWith<mnt_free_iter>>;
using MountMonitorPtr = std::unique_ptr<libmnt_monitor, ReleaseWith<mnt_unref_monitor>>;
using BlkidProbePtr = std::unique_ptr<std::remove_pointer_t<blkid_probe>, ReleaseWith<blkid_free_probe>>;
using UdevPtr = std::unique_ptr<udev, ReleaseWith<udev_unref>>;
using UdevDevicePtr = std::unique_ptr<udev_device, ReleaseWith<udev_device_unref>>;
using FilePtr = std::unique_ptr<FILE, ReleaseWith<fclose>>;

}  // namespace platform::linux_impl
