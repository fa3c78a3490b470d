"""The kernel's floor for a restore of many small files: the same files,
with the same sizes under the same folders, made by a few lines of C that
do nothing else (no reading, no decrypting, no checking), compiled ad hoc
into the work folder, in several ways, so that each choice the restore
makes shows what it costs: how many threads make files at once; a
temporary name renamed into place, an unnamed file (O_TMPFILE) linked into
place, or the file made under its name; with and without its time set.

Used by bench/restore_cpu.py, which prints the floors' processor time
beside the restore's; run alone, it measures the floors of a corpus:

    python3 bench/kernel_floor.py CORPUS WORK_DIR [RUNS]

(WORK_DIR on the file system to measure; the files are made below it and
removed after each run.)
"""
import os
import statistics
import subprocess
import sys
import time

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

/* floor MANIFEST OUT THREADS WAY TIMES [APART]: MANIFEST holds "size path"
   lines, folders first (size -1); each file is made under OUT, relative to
   its folder held open (as the restore does), in one of three ways:
     plain    made under its name, written, closed;
     rename   made under a temporary name, written, renamed into place;
     tmpfile  made unnamed (O_TMPFILE), written, linked into place
              through /proc/self/fd.
   TIMES 1 sets the file's time through its handle before it is named.
   Threads take the next file in turn, so they share a folder; APART 1
   gives each thread its own run of the manifest instead, so that threads
   make files in folders far apart, as the restore's readers do. */
enum { PLAIN, RENAME, TMPFILE };
static char** paths;
static long* sizes;
static long count;
static const char* out;
static int way;
static int times_set;
static int threads;
static atomic_long next;
static unsigned char bytes[1 << 20];

static void die(const char* what, const char* path) { perror(what); fprintf(stderr, "%s\n", path); exit(1); }

/* The folder of `path` (below OUT) held open by the calling thread: its
   last one, as files come folder by folder. */
static int folder_of(const char* path, char* held, int* held_fd, const char** name) {
  const char* slash = strrchr(path, '/');
  size_t length = slash ? (size_t)(slash - path) : 0;
  *name = slash ? slash + 1 : path;
  if (*held_fd >= 0 && strlen(held) == length && strncmp(held, path, length) == 0) return *held_fd;
  if (*held_fd >= 0) close(*held_fd);
  char folder[4096];
  snprintf(folder, sizeof folder, "%s/%.*s", out, (int)length, path);
  *held_fd = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (*held_fd < 0) die("open folder", folder);
  memcpy(held, path, length);
  held[length] = 0;
  return *held_fd;
}

static void* run(void* arg) {
  long apart = (long)arg - 1; /* this thread's number when apart, else -1 */
  long i = apart < 0 ? 0 : count * apart / threads;
  long end = apart < 0 ? count : count * (apart + 1) / threads;
  char held[4096] = "", temporary[256], proc[64];
  int held_fd = -1;
  for (;; ++i) {
    if (apart < 0) i = atomic_fetch_add(&next, 1);
    if (i >= end) break;
    if (sizes[i] < 0) continue;
    const char* name;
    int at = folder_of(paths[i], held, &held_fd, &name);
    snprintf(temporary, sizeof temporary, ".%ld.tmp", i);
    int fd;
    if (way == TMPFILE) {
      fd = openat(at, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
    } else {
      fd = openat(at, way == RENAME ? temporary : name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0) die("open", paths[i]);
    for (long done = 0; done < sizes[i];) {
      long n = sizes[i] - done < (long)sizeof bytes ? sizes[i] - done : (long)sizeof bytes;
      if (pwrite(fd, bytes, n, done) != n) die("pwrite", paths[i]);
      done += n;
    }
    if (times_set) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
      if (futimens(fd, times) != 0) die("futimens", paths[i]);
    }
    if (way == RENAME && renameat(at, temporary, at, name) != 0) die("rename", paths[i]);
    if (way == TMPFILE) {
      snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
      if (linkat(AT_FDCWD, proc, at, name, AT_SYMLINK_FOLLOW) != 0) die("linkat", paths[i]);
    }
    close(fd);
  }
  if (held_fd >= 0) close(held_fd);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) return 2;
  FILE* manifest = fopen(argv[1], "r");
  if (!manifest) die("fopen", argv[1]);
  out = argv[2];
  threads = atoi(argv[3]);
  way = strcmp(argv[4], "rename") == 0 ? RENAME : strcmp(argv[4], "tmpfile") == 0 ? TMPFILE : PLAIN;
  times_set = atoi(argv[5]);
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
  int apart = argc == 7 && atoi(argv[6]);
  for (long i = 0; i < threads; ++i) pthread_create(&ids[i], NULL, run, (void*)(apart ? i + 1 : 0));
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


def variants(threads):
    """The ways the floor is measured, as (label, threads, way, times set,
    apart): the restore's way (a temporary renamed, its time set) and an
    unnamed file linked into place, each at 1, 2, 4 and `threads` threads,
    the threads sharing folders; at `threads`, each way with and without
    the time, and the unnamed way with the threads in folders far apart;
    and one thread making each file under its name, as a copy does."""
    counts = sorted({1, 2, 4, threads})
    rows = [("rename+time %d" % n, n, "rename", True, False) for n in counts]
    rows += [("tmpfile+time %d" % n, n, "tmpfile", True, False) for n in counts]
    rows += [("tmpfile+time apart %d" % threads, threads, "tmpfile", True, True),
             ("plain+time %d" % threads, threads, "plain", True, False),
             ("rename %d" % threads, threads, "rename", False, False),
             ("tmpfile %d" % threads, threads, "tmpfile", False, False),
             ("plain %d" % threads, threads, "plain", False, False),
             ("plain 1", 1, "plain", False, False)]
    return rows


def argv(program, manifest_path, out, variant):
    _, threads, way, times, apart = variant
    return [program, manifest_path, out, str(threads), way, "1" if times else "0",
            "1" if apart else "0"]


def once(command):
    """Processor seconds (user + system) and wall seconds of `command`."""
    before = os.times()
    start = time.monotonic()
    subprocess.run(command, check=True)
    wall = time.monotonic() - start
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return cpu, wall


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    corpus, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    os.makedirs(work, exist_ok=True)
    program = build(work)
    listed = manifest(corpus, work, "files")
    out = os.path.join(work, "out")
    rows = variants(len(os.sched_getaffinity(0)))
    figures = {row[0]: [] for row in rows}
    print("load before: %s" % " ".join(open("/proc/loadavg").read().split()[:3]), flush=True)
    for i in range(runs):
        for row in rows[i % len(rows):] + rows[:i % len(rows)]:
            os.makedirs(out)
            subprocess.run(["sync"], check=True)
            figures[row[0]].append(once(argv(program, listed, out, row)))
            subprocess.run(["rm", "-rf", out], check=True)
    print("%-22s %8s %8s" % ("floor", "cpu s", "wall s"))
    for label, runs_of in figures.items():
        print("%-22s %8.2f %8.2f" % (label, statistics.median(r[0] for r in runs_of),
                                     statistics.median(r[1] for r in runs_of)))
    print("load after: %s" % " ".join(open("/proc/loadavg").read().split()[:3]), flush=True)


if __name__ == "__main__":
    main()
