"""The kernel's floor for a restore of many small files: the same files,
with the same sizes under the same folders, made by a few lines of C that
do nothing else (no reading, no decrypting, no checking), compiled ad hoc
into the work folder. Two ways: one thread opening, writing and closing
each file under its name; and the restore's way (as many threads as the
restore has cores, a temporary name, the time set, a rename into place).

Used by bench/restore_cpu.py, which prints the floor's processor time
beside the restore's.
"""
import os
import subprocess

SOURCE = r"""
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* floor MANIFEST OUT THREADS RENAME: MANIFEST holds "size path" lines,
   folders first (size -1); each file is made under OUT. */
static char** paths;
static long* sizes;
static long count;
static const char* out;
static int renaming;
static atomic_long next;
static unsigned char bytes[1 << 20];

static void die(const char* what, const char* path) { perror(what); fprintf(stderr, "%s\n", path); exit(1); }

static void* run(void* unused) {
  (void)unused;
  char path[4096], temporary[4096];
  for (;;) {
    long i = atomic_fetch_add(&next, 1);
    if (i >= count) return NULL;
    if (sizes[i] < 0) continue;
    snprintf(path, sizeof path, "%s/%s", out, paths[i]);
    snprintf(temporary, sizeof temporary, "%s.%ld.tmp", path, i);
    int fd = open(renaming ? temporary : path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) die("open", path);
    for (long done = 0; done < sizes[i];) {
      long n = sizes[i] - done < (long)sizeof bytes ? sizes[i] - done : (long)sizeof bytes;
      if (pwrite(fd, bytes, n, done) != n) die("pwrite", path);
      done += n;
    }
    if (renaming) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
      if (futimens(fd, times) != 0) die("futimens", path);
      if (rename(temporary, path) != 0) die("rename", path);
    }
    close(fd);
  }
}

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  FILE* manifest = fopen(argv[1], "r");
  if (!manifest) die("fopen", argv[1]);
  out = argv[2];
  int threads = atoi(argv[3]);
  renaming = atoi(argv[4]);
  long room = 1024;
  paths = malloc(room * sizeof *paths);
  sizes = malloc(room * sizeof *sizes);
  char line[4096];
  while (fgets(line, sizeof line, manifest)) {
    line[strcspn(line, "\n")] = 0;
    if (count == room) {
      room *= 2;
      paths = realloc(paths, room * sizeof *paths);
      sizes = realloc(sizes, room * sizeof *sizes);
    }
    char* space = strchr(line, ' ');
    *space = 0;
    sizes[count] = atol(line);
    paths[count++] = strdup(space + 1);
  }
  char path[4096];
  for (long i = 0; i < count; ++i) {
    if (sizes[i] >= 0) continue;
    snprintf(path, sizeof path, "%s/%s", out, paths[i]);
    if (mkdir(path, 0755) != 0) die("mkdir", path);
  }
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = (unsigned char)(i * 131 + 7);
  pthread_t ids[256];
  if (threads > 256) threads = 256;
  for (int i = 0; i < threads; ++i) pthread_create(&ids[i], NULL, run, NULL);
  for (int i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
  return 0;
}
"""


def build(work):
    """The floor program, compiled into `work`; its path."""
    source = os.path.join(work, "kernel_floor.c")
    program = os.path.join(work, "kernel_floor")
    with open(source, "w") as f:
        f.write(SOURCE)
    subprocess.run(["cc", "-O2", "-pthread", "-o", program, source], check=True)
    return program


def manifest(corpus, work, under):
    """The manifest of `corpus` for the floor program: its folders (parents
    first) and files, under the relative path `under`, as the restore lays
    them out below its destination. Gives the manifest's path."""
    path = os.path.join(work, "kernel_floor.txt")
    with open(path, "w") as f:
        parts = under.split("/")
        for i in range(len(parts)):
            f.write("-1 %s\n" % "/".join(parts[:i + 1]))
        for folder, folders, files in os.walk(corpus):
            folders.sort()
            rel = os.path.join(under, os.path.relpath(folder, corpus))
            for name in folders:
                f.write("-1 %s\n" % os.path.normpath(os.path.join(rel, name)))
            for name in sorted(files):
                size = os.lstat(os.path.join(folder, name)).st_size
                f.write("%d %s\n" % (size, os.path.normpath(os.path.join(rel, name))))
    return path


def argv(program, manifest_path, out, threads, renaming):
    return [program, manifest_path, out, str(threads), "1" if renaming else "0"]
