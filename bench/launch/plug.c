/* The plug-in driver of the launch benchmark: mounts DEVICE on MOUNTPOINT COUNT times,
 * read-only, and after each mount(2) waits (inotify, no busy loop) for the stamp program to
 * append its stamp to STAMP_FILE; prints one latency per line in microseconds, from mount(2)
 * returning to the stamp ("lost (mounted at HH:MM:SS.mmm)" when no stamp came within 5 s:
 * the time finds the plug-in in the monitor's log). Then it waits (up to 5 s) until no stamp
 * program holds the stamp file any more: the application has ended, so the next plug-in
 * cannot rightly find it running. Then it unmounts and lets the watcher settle before the
 * next plug-in. Its last line on standard error says how often the application was still
 * running (more than 1 ms after its stamp) and the longest wait. As root it runs with a
 * real-time priority, so that on a busy machine it reads the clock as soon as mount(2)
 * returns: preempted there, it would start the clock late and could even find the stamp
 * older than the mount.
 *   plug DEVICE MOUNTPOINT FSTYPE STAMP_FILE COUNT [SETTLE_MS] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static off_t size_of(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_size : 0;
}

/* The first stamp at or after `from` in the file past `offset`, or -1. */
static long long stamp_after(const char *path, off_t offset, long long from) {
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  fseeko(f, offset, SEEK_SET);
  long long v, found = -1;
  while (fscanf(f, "%lld", &v) == 1) {
    if (v >= from) {
      found = v;
      break;
    }
  }
  fclose(f);
  return found;
}

static void sleep_ms(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* Waits (up to 5 s) until no stamp program holds its lock on the stamp file; the time
 * waited in nanoseconds. */
static long long wait_for_applications(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  long long start = now_ns();
  while (flock(fd, LOCK_EX | LOCK_NB) != 0 && now_ns() - start < 5000000000LL) {
    struct timespec t = {0, 200000L};
    nanosleep(&t, NULL);
  }
  long long waited = now_ns() - start;
  close(fd);
  return waited;
}

int main(int argc, char **argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: plug DEVICE MOUNTPOINT FSTYPE STAMP_FILE COUNT [SETTLE_MS]\n");
    return 2;
  }
  const char *dev = argv[1], *dir = argv[2], *type = argv[3], *stamps = argv[4];
  int count = atoi(argv[5]);
  int settle = argc > 6 ? atoi(argv[6]) : 40;
  if (sched_getscheduler(0) == SCHED_OTHER) {
    struct sched_param rt = {.sched_priority = 1};
    sched_setscheduler(0, SCHED_FIFO, &rt); /* best effort: not permitted without root */
  }
  int fd = open(stamps, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) close(fd);
  int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0 || inotify_add_watch(in, stamps, IN_MODIFY) < 0) {
    perror("inotify");
    return 1;
  }
  int still_running = 0;
  long long longest_wait = 0;
  for (int i = 0; i < count; ++i) {
    off_t offset = size_of(stamps);
    char buf[4096];
    while (read(in, buf, sizeof buf) > 0) {
    }
    long long before = now_ns();
    if (mount(dev, dir, type, MS_RDONLY, NULL) != 0) {
      perror("mount");
      return 1;
    }
    long long mounted = now_ns();
    struct timespec wall; /* to find a lost plug-in in the monitor's log */
    clock_gettime(CLOCK_REALTIME, &wall);
    long long stamp = -1;
    while (stamp < 0 && now_ns() - mounted < 5000000000LL) {
      if (size_of(stamps) > offset) stamp = stamp_after(stamps, offset, before);
      if (stamp < 0) {
        struct pollfd p = {in, POLLIN, 0};
        poll(&p, 1, 100);
        while (read(in, buf, sizeof buf) > 0) {
        }
      }
    }
    if (stamp < 0) {
      struct tm tm;
      localtime_r(&wall.tv_sec, &tm);
      printf("lost (mounted at %02d:%02d:%02d.%03ld)\n", tm.tm_hour, tm.tm_min, tm.tm_sec, wall.tv_nsec / 1000000);
    } else {
      printf("%.1f\n", (double)(stamp - mounted) / 1000.0);
    }
    fflush(stdout);
    long long waited = wait_for_applications(stamps);
    if (waited > 1000000LL) ++still_running; /* more than 1 ms: it was still there */
    if (waited > longest_wait) longest_wait = waited;
    sleep_ms(settle / 2);
    if (umount(dir) != 0) {
      perror("umount");
      return 1;
    }
    sleep_ms(settle);
  }
  fprintf(stderr, "plug: waited for the application to end after %d of %d stamps, longest %.1f ms\n", still_running,
          count, (double)longest_wait / 1e6);
  return 0;
}
