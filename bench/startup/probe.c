/* Start-up probe: starts PROGRAM ARGS... with its standard error on a pipe, and prints the
 * microseconds from just before posix_spawn to the arrival of the first line holding MARKER;
 * then stops the program with SIGTERM and checks that it exits with status 0.
 *   probe MARKER PROGRAM [ARGS...] */
#define _GNU_SOURCE
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: probe MARKER PROGRAM [ARGS...]\n");
    return 2;
  }
  const char *marker = argv[1];
  int pipefd[2];
  if (pipe(pipefd) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", 1, 0);
  pid_t pid;
  long long start = now_ns();
  if (posix_spawn(&pid, argv[2], &fa, NULL, argv + 2, environ) != 0) {
    perror("posix_spawn");
    return 1;
  }
  close(pipefd[1]);
  /* Lines may be long and many (a log line per profile): keep only a tail for matching. */
  static char buf[1 << 16];
  size_t have = 0;
  long long ready = -1;
  while (ready < 0) {
    ssize_t r = read(pipefd[0], buf + have, sizeof buf - 1 - have);
    if (r <= 0) break;
    have += (size_t)r;
    buf[have] = '\0';
    if (strstr(buf, marker)) {
      ready = now_ns();
      break;
    }
    char *nl = strrchr(buf, '\n');
    if (nl) { /* keep the unfinished last line */
      size_t keep = have - (size_t)(nl + 1 - buf);
      memmove(buf, nl + 1, keep);
      have = keep;
    } else if (have > sizeof buf / 2) {
      have = 0;
    }
  }
  kill(pid, SIGTERM);
  /* Drain so the program never blocks on a full pipe while stopping. */
  while (read(pipefd[0], buf, sizeof buf) > 0) {
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (ready < 0) {
    fprintf(stderr, "probe: no line with '%s'\n", marker);
    return 1;
  }
  printf("%.1f\n", (double)(ready - start) / 1000.0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 3;
}
