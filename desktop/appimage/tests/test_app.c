/* The program the tests put into their images as AppRun. The first
 * argument picks what it does:
 *   report ARG...  prints each argument, the four variables the runtime
 *                  sets, its working directory, its own path, the mount
 *                  options and the mode of APPDIR, one "key=value" line
 *                  each; exits 0
 *   exit N         exits with status N
 *   raise N        sends itself signal N
 *   wait           prints "ready PID APPDIR", waits for SIGINT, SIGTERM or
 *                  SIGHUP and exits with that signal's number as status
 *   hold           prints "ready PID APPDIR" and waits to be killed; it
 *                  dies with its parent */
#define _GNU_SOURCE
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

static void print_var(const char* name) {
  const char* value = getenv(name);
  printf("%s=%s\n", name, value ? value : "(unset)");
}

static void print_mount_options(const char* dir) {
  FILE* info = fopen("/proc/self/mountinfo", "r");
  char line[4096];
  if (!info || !dir) return;
  while (fgets(line, sizeof line, info)) {
    char point[PATH_MAX], options[1024];
    if (sscanf(line, "%*s %*s %*s %*s %4095s %1023s", point, options) == 2 && strcmp(point, dir) == 0)
      printf("mount=%s\n", options);
  }
  fclose(info);
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  char here[PATH_MAX], self[PATH_MAX];
  struct stat st;
  ssize_t n;
  if (strcmp(mode, "report") == 0) {
    for (int i = 2; i < argc; ++i) printf("arg=%s\n", argv[i]);
    print_var("APPIMAGE");
    print_var("APPDIR");
    print_var("ARGV0");
    print_var("OWD");
    if (getcwd(here, sizeof here)) printf("cwd=%s\n", here);
    n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = '\0';
      printf("self=%s\n", self);
    }
    print_mount_options(getenv("APPDIR"));
    if (getenv("APPDIR") && stat(getenv("APPDIR"), &st) == 0) printf("appdir_mode=%o\n", st.st_mode & 07777);
    return 0;
  }
  if (strcmp(mode, "exit") == 0 && argc > 2) return atoi(argv[2]);
  if (strcmp(mode, "raise") == 0 && argc > 2) {
    fflush(stdout);
    signal(atoi(argv[2]), SIG_DFL);
    raise(atoi(argv[2]));
    return 99;
  }
  if (strcmp(mode, "wait") == 0 || strcmp(mode, "hold") == 0) {
    sigset_t set;
    int got = 0;
    sigemptyset(&set);
    if (strcmp(mode, "wait") == 0) {
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      sigaddset(&set, SIGHUP);
    } else {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      sigaddset(&set, SIGUSR2);
    }
    sigprocmask(SIG_BLOCK, &set, NULL);
    printf("ready %d %s\n", (int)getpid(), getenv("APPDIR") ? getenv("APPDIR") : "");
    fflush(stdout);
    sigwait(&set, &got);
    printf("signal %d\n", got);
    return got;
  }
  fprintf(stderr, "test_app: unknown mode \"%s\"\n", mode);
  return 100;
}
