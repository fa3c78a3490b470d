// One backup pass over a folder into a local-folder backup, for the pass
// benchmark script: `pass_run CORPUS BACKUP STATE [fresh]` makes the backup
// (BACKUP and STATE must not exist), runs a first pass and a no-change
// pass, and prints their seconds and counts.
#include <cstdio>
#include <filesystem>

#include "core/backup/pass.h"
#include "core/store/local.h"

using namespace ferrolune;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: pass_run CORPUS BACKUP STATE [fresh]\n");
    return 2;
  }
  const std::filesystem::path corpus = argv[1], backup_dir = argv[2], state = argv[3];
  std::filesystem::create_directories(backup_dir);
  std::shared_ptr<store::Store> store = store::local::open(backup_dir, false);
  Result<repo::Repo::Ref> repo = repo::Repo::init(store, keys::Keys::generate(), state);
  if (!repo) {
    std::fprintf(stderr, "%s\n", repo.error().full().c_str());
    return 1;
  }
  for (int i = 0; i < 2; ++i) {
    backup::BackupConfig config({corpus}, "bench", excludes::Excludes(state / "home", {}, {}, {}));
    config.fresh = argc > 4;
    backup::Progress progress;
    control::Control control;
    Result<repo::Snapshot> s = backup::run(**repo, config, control, progress);
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().full().c_str());
      return 1;
    }
    std::printf("%s pass: %.2f s, %llu files, %llu read\n", i == 0 ? "first" : "no-change",
                s->stats.seconds, (unsigned long long)s->stats.files,
                (unsigned long long)backup::Progress::read(progress.files_read));
    std::fflush(stdout);
  }
  return 0;
}
