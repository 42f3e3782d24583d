/* The floor of the launch benchmark: the least a program can do to react to a mount. It
 * sleeps in poll() on /proc/self/mountinfo (POLLPRI: the mount table changed) and
 * posix_spawns the stamp program on every change; nothing else.
 *   floor STAMP_PROGRAM */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: floor STAMP_PROGRAM\n");
    return 2;
  }
  signal(SIGCHLD, SIG_IGN); /* children are reaped by the kernel */
  int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror("/proc/self/mountinfo");
    return 1;
  }
  char *args[] = {argv[1], "LaunchByMonitor", NULL};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &chld);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  fprintf(stderr, "floor: ready\n");
  for (;;) {
    struct pollfd p = {fd, POLLPRI, 0};
    if (poll(&p, 1, -1) < 0) continue;
    if (p.revents & (POLLPRI | POLLERR)) {
      pid_t pid;
      posix_spawn(&pid, argv[1], NULL, &attr, args, environ);
    }
  }
}
