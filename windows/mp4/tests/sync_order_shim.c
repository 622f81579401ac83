/* Preloaded into mp4_api_client by the tests: at every fdatasync of a file X it copies X.info (the
 * journal as it stands before the sync) to $MP4_SYNC_DIR/journal.<n> and appends "<n> <size of X>"
 * to $MP4_SYNC_DIR/syncs once the sync is done, so the test can check that no journal ever describes
 * more of the recording than was synced before it was written. With $MP4_SYNC_RAISE set to a signal
 * number, that signal is raised at the first sync instead: a stop asked for in the middle of a job. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int g_count;

static void copy(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  if (!in) return;
  FILE* out = fopen(to, "wb");
  char buf[65536];
  size_t n;
  while (out && (n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
  if (out) fclose(out);
  fclose(in);
}

int fdatasync(int fd) {
  int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  const char* raise_at = getenv("MP4_SYNC_RAISE");
  if (raise_at && g_count++ == 0) {
    kill(getpid(), atoi(raise_at));
    return real(fd);
  }
  const char* dir = getenv("MP4_SYNC_DIR");
  char link[64], path[4096], journal[4200], name[4200];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  const int watched = dir && n > 0;
  const int k = g_count++;
  if (watched) {
    path[n] = '\0';
    snprintf(journal, sizeof journal, "%s.info", path);
    snprintf(name, sizeof name, "%s/journal.%d", dir, k);
    copy(journal, name);
  }
  const int rc = real(fd);
  struct stat st;
  if (watched && fstat(fd, &st) == 0) {
    snprintf(name, sizeof name, "%s/syncs", dir);
    FILE* log = fopen(name, "a");
    if (log) {
      fprintf(log, "%d %lld %s\n", k, (long long)st.st_size, path);
      fclose(log);
    }
  }
  return rc;
}
