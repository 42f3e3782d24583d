/* The library floor of the idle benchmark: a program that does nothing but load the shared
 * libraries the monitor needs while it waits (libmount with its libblkid, libudev, libplist
 * with its libm, libc), set up the same mount-table watch, and sleep in poll() on it. What it
 * keeps resident is what those libraries cost any program on this machine.
 *   libfloor */
#include <blkid/blkid.h>
#include <libmount/libmount.h>
#include <libudev.h>
#include <plist/plist.h>
#include <poll.h>
#include <stdio.h>

int main(void) {
  struct libmnt_monitor *monitor = mnt_new_monitor();
  if (!monitor || mnt_monitor_enable_kernel(monitor, 1) != 0) {
    fprintf(stderr, "libfloor: no mount-table monitor\n");
    return 1;
  }
  struct libmnt_table *table = mnt_new_table();
  mnt_table_parse_file(table, "/proc/self/mountinfo");
  struct udev *udev = udev_new();
  plist_t dict = plist_new_dict();
  plist_free(dict);
  blkid_cache cache = NULL;
  blkid_get_cache(&cache, "/dev/null");
  fprintf(stderr, "libfloor: ready\n");
  struct pollfd p = {mnt_monitor_get_fd(monitor), POLLIN, 0};
  for (;;) {
    if (poll(&p, 1, -1) > 0) {
      const char *file = NULL;
      int type = 0;
      while (mnt_monitor_next_change(monitor, &file, &type) == 0) {
      }
    }
  }
  udev_unref(udev);
  return 0;
}
