// One backup pass over a folder into a local-folder backup, for the pass
// benchmark scripts.
//   pass_run CORPUS BACKUP STATE [fresh]
//     makes the backup (BACKUP and STATE must not exist), runs a first pass
//     and a no-change pass, and prints their seconds, counts and processor
//     time;
//   pass_run --once CORPUS BACKUP STATE
//     runs one pass in a process of its own, so that each pass can be timed
//     and its peak memory read alone: it makes the backup when STATE does not
//     exist yet, and opens it otherwise (the key is kept beside STATE).
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/hex.h"
#include "core/backup/pass.h"
#include "core/store/local.h"

using namespace ferrolune;

namespace {

Result<repo::Repo::Ref> open_or_make(const std::filesystem::path& backup_dir,
                                     const std::filesystem::path& state) {
  const std::filesystem::path key_file = state.string() + ".key";
  std::filesystem::create_directories(backup_dir);
  std::shared_ptr<store::Store> store = store::local::open(backup_dir, false);
  if (!std::filesystem::exists(state)) {
    keys::Keys keys = keys::Keys::generate();
    std::ofstream(key_file) << hex::encode(keys.master());
    return repo::Repo::init(store, std::move(keys), state);
  }
  std::string text;
  std::ifstream(key_file) >> text;
  keys::Keys keys = FL_TRY(keys::Keys::from_master_hex(text));
  return repo::Repo::open(store, std::move(keys), state);
}

// The processor seconds (user and system) of every thread so far.
double processor_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

bool one_pass(repo::Repo& repo, const std::filesystem::path& corpus,
              const std::filesystem::path& state, bool fresh, const char* name) {
  backup::BackupConfig config({corpus}, "bench", excludes::Excludes(state / "home", {}, {}, {}));
  config.fresh = fresh;
  backup::Progress progress;
  control::Control control;
  const double before = processor_seconds();
  Result<repo::Snapshot> s = backup::run(repo, config, control, progress);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().full().c_str());
    return false;
  }
  // The pass's own processor time, without the driver's start and the
  // backup's opening.
  std::printf("%s pass: %.2f s, %llu files, %llu read, %llu new, %.2f s of processor time\n",
              name, s->stats.seconds, (unsigned long long)s->stats.files,
              (unsigned long long)backup::Progress::read(progress.files_read),
              (unsigned long long)backup::Progress::read(progress.bytes_new),
              processor_seconds() - before);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool once = argc > 1 && std::strcmp(argv[1], "--once") == 0;
  if (once) ++argv, --argc;
  if (argc < 4) {
    std::fprintf(stderr, "usage: pass_run [--once] CORPUS BACKUP STATE [fresh]\n");
    return 2;
  }
  const std::filesystem::path corpus = argv[1], backup_dir = argv[2], state = argv[3];
  Result<repo::Repo::Ref> repo = open_or_make(backup_dir, state);
  if (!repo) {
    std::fprintf(stderr, "%s\n", repo.error().full().c_str());
    return 1;
  }
  if (once) return one_pass(**repo, corpus, state, false, "one") ? 0 : 1;
  for (int i = 0; i < 2; ++i) {
    if (!one_pass(**repo, corpus, state, argc > 4, i == 0 ? "first" : "no-change")) return 1;
  }
  return 0;
}
