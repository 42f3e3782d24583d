/* The launched program of the launch benchmark: its first act is to take a CLOCK_MONOTONIC
 * stamp, which it appends (one line, nanoseconds) to the file named by BENCH_STAMP_FILE;
 * then it exits at once. It holds a shared lock on that file until it ends, so the plug-in
 * driver can wait for it to be gone before the next plug-in: the monitor rightly launches
 * nothing while the application still runs, and on a busy machine "at once" may be late. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char *path = getenv("BENCH_STAMP_FILE");
  if (!path) return 1;
  char line[32];
  int n = snprintf(line, sizeof line, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  /* Released when the process ends (after the kernel has dropped its program). */
  flock(fd, LOCK_SH);
  ssize_t w = write(fd, line, (size_t)n); /* one write: O_APPEND keeps lines whole */
  return w == n ? 0 : 1;
}
