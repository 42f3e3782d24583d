/* Mount-table helper of the benchmarks (as root, inside the benchmark's private mount
 * namespace; the mounts vanish with the namespace).
 *   mounts make N tmpfs|bind DIR [SOURCE]
 *       N extra mounts on DIR/0 .. DIR/N-1: small tmpfs, or bind mounts of the folder SOURCE
 *       (a folder on a disk, so every entry names a block device).
 *   mounts churn DIR PAIRS PID
 *       PAIRS mount/unmount pairs of a tmpfs on DIR (a change no watcher cares about); after
 *       each change waits until process PID has woken and then stopped using CPU (its
 *       threads' run time unchanged over 3 ms), so every change is handled on its own, never
 *       merged with the next. Prints the CPU time PID used per change in microseconds (all its threads, from
 *       /proc/PID/task/T/schedstat, nanosecond resolution).
 *   mounts reread COUNT
 *       reads /proc/self/mountinfo to the end COUNT times (64 KiB reads) and prints the CPU
 *       time per full read in microseconds: the least any reader of the table pays. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void sleep_ms(int ms) {
  struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

/* Sum of the run times (ns) of every thread of PID; -1 when the process is gone. */
static long long run_time_ns(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", pid);
  DIR *d = opendir(path);
  if (!d) return -1;
  long long sum = 0;
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    char file[320];
    snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", pid, e->d_name);
    FILE *f = fopen(file, "r");
    if (!f) continue; /* a thread that just ended */
    long long ns = 0;
    if (fscanf(f, "%lld", &ns) == 1) sum += ns;
    fclose(f);
  }
  closedir(d);
  return sum;
}

/* Waits until PID's run time has moved past `before` (it woke for the change; at most 1 s)
 * and then stays the same over 3 ms (at most 2 s); returns it. */
static long long wait_handled(int pid, long long before) {
  long long last = run_time_ns(pid);
  for (int i = 0; last == before && i < 1000; ++i) {
    sleep_ms(1);
    last = run_time_ns(pid);
  }
  for (int i = 0; i < 2000 / 3; ++i) {
    sleep_ms(3);
    long long now = run_time_ns(pid);
    if (now == last) return now;
    last = now;
  }
  return last;
}

static int make(int argc, char **argv) {
  if (argc < 5 || (strcmp(argv[3], "bind") == 0 && argc < 6)) {
    fprintf(stderr, "usage: mounts make N tmpfs|bind DIR [SOURCE]\n");
    return 2;
  }
  int n = atoi(argv[2]);
  int bind = strcmp(argv[3], "bind") == 0;
  if (!bind && strcmp(argv[3], "tmpfs") != 0) {
    fprintf(stderr, "mounts: unknown kind %s (tmpfs or bind)\n", argv[3]);
    return 2;
  }
  for (int i = 0; i < n; ++i) {
    char dir[4096];
    snprintf(dir, sizeof dir, "%s/%d", argv[4], i);
    if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
      fprintf(stderr, "mounts: %s: %s\n", dir, strerror(errno));
      return 1;
    }
    int r = bind ? mount(argv[5], dir, NULL, MS_BIND, NULL)
                 : mount("bench-extra", dir, "tmpfs", 0, "size=64k");
    if (r != 0) {
      fprintf(stderr, "mounts: mount on %s: %s\n", dir, strerror(errno));
      return 1;
    }
  }
  return 0;
}

static int churn(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: mounts churn DIR PAIRS PID\n");
    return 2;
  }
  const char *dir = argv[2];
  int pairs = atoi(argv[3]), pid = atoi(argv[4]);
  long long start = wait_handled(pid, -2), spent = 0;
  for (int i = 0; i < pairs; ++i) {
    if (mount("bench-churn", dir, "tmpfs", 0, "size=64k") != 0) {
      fprintf(stderr, "mounts: mount on %s: %s\n", dir, strerror(errno));
      return 1;
    }
    long long after_mount = wait_handled(pid, start + spent);
    if (umount(dir) != 0) {
      fprintf(stderr, "mounts: umount %s: %s\n", dir, strerror(errno));
      return 1;
    }
    long long after_umount = wait_handled(pid, after_mount);
    if (after_mount < 0 || after_umount < 0) {
      fprintf(stderr, "mounts: process %d is gone\n", pid);
      return 1;
    }
    spent = after_umount - start;
  }
  printf("%.1f\n", pairs > 0 ? (double)spent / (2.0 * pairs) / 1000.0 : 0.0);
  return 0;
}

static long long cpu_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int reread(int argc, char **argv) {
  int count = argc > 2 ? atoi(argv[2]) : 100;
  static char buf[1 << 16];
  long long start = cpu_ns();
  for (int i = 0; i < count; ++i) {
    int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror("/proc/self/mountinfo");
      return 1;
    }
    while (read(fd, buf, sizeof buf) > 0) {
    }
    close(fd);
  }
  printf("%.1f\n", count > 0 ? (double)(cpu_ns() - start) / count / 1000.0 : 0.0);
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "make") == 0) return make(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "churn") == 0) return churn(argc, argv);
  if (argc >= 2 && strcmp(argv[1], "reread") == 0) return reread(argc, argv);
  fprintf(stderr, "usage: mounts make N tmpfs|bind DIR [SOURCE] | churn DIR PAIRS PID | reread COUNT\n");
  return 2;
}
