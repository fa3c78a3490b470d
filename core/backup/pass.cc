#include "core/backup/pass.h"

#include <sys/stat.h>

#include <pthread.h>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/file_time.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/utf8.h"
#include "core/backup/run.h"
#include "core/repo/settle.h"
#include "core/repo/unsaved_packs.h"
#include "core/store/store.h"
#include "platform/qos.h"
#include "platform/volumes.h"

namespace ferrolune::backup {

namespace {

constexpr size_t kWorkerStack = 16'777'216;

uint64_t now_corrected(repo::Repo& repo) { return repo.clock().unix_seconds(); }

// Only the top followed by plain names: no "..", nothing relative.
bool whole_path(const std::filesystem::path& path) {
  if (path.empty() || !path.is_absolute()) return false;
  for (const auto& part : path.relative_path()) {
    if (part == "..") return false;
  }
  return true;
}

std::optional<uint64_t> device_of(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_dev);
}

std::optional<std::string> volume_of(const BackupConfig& config,
                                     const std::filesystem::path& source) {
  for (const volumes::Volume& v : config.volumes) {
    if (compare_paths(v.path.string(), source.string()) == 0) return v.id;
  }
  return std::nullopt;
}

const repo::Root* previous_root(const std::optional<repo::Snapshot>& base,
                                const std::optional<std::string>& volume,
                                const std::string& text) {
  if (!base) return nullptr;
  for (const repo::Root& r : base->roots) {
    if (volume ? r.volume == volume : (!r.volume && r.path == text)) return &r;
  }
  return nullptr;
}

// A source folder that isn't there is an error of the pass, said as such;
// what was saved of it before stays, as for a folder that can't be listed.
bool no_such_source(Run& run, const std::filesystem::path& source) {
  struct stat st;
  if (::stat(source.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
  run.progress.add(run.progress.errors, 1);
  run.progress.unreadable(source.string(), std::string(kNoSuchSource));
  return true;
}

// The mode and time of each folder of `source`'s path, the folder itself
// last; none when one of them can't be read.
std::vector<repo::PathFolder> path_folders(const std::filesystem::path& source) {
  std::vector<repo::PathFolder> folders;
  std::filesystem::path at = "/";
  for (const std::filesystem::path& part : source.relative_path()) {
    if (part.empty() || part == ".") continue;
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    folders.push_back({st.st_mode, file_time_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)});
  }
  return folders;
}

Result<std::vector<repo::Root>> walk_roots(Run& run, const std::optional<repo::Snapshot>& base) {
  const BackupConfig& config = run.config;
  std::vector<repo::Root> roots;
  for (const std::filesystem::path& source : config.sources) {
    if (!whole_path(source)) {
      run.progress.unreadable(source.string(),
                              "this isn't a whole path from the top of the disk, with no `..`, "
                              "so it can't be backed up");
      continue;
    }
    const std::string text = utf8::lossy(source.string());
    const std::optional<std::string> volume = volume_of(config, source);
    const repo::Root* previous = previous_root(base, volume, text);
    const std::optional<uint64_t> before = device_of(source);
    if (no_such_source(run, source)) {
      if (previous) roots.push_back({text, previous->tree, volume});
      continue;
    }
    std::optional<Id16> base_tree;
    if (previous) base_tree = previous->tree;
    std::optional<FolderSummary> outcome = FL_TRY(run.dir(source, base_tree, std::nullopt, false));
    if (volume) {
      const std::optional<uint64_t> after = device_of(source);
      if (before != after) {
        run.progress.problem(source.string(),
                             "this drive went away during the backup, so what was saved of it "
                             "before stays");
        if (previous) roots.push_back(*previous);
        continue;
      }
    }
    if (outcome) roots.push_back({text, outcome->tree, volume, path_folders(source)});
  }
  if (base) {
    std::vector<repo::Root> carried;
    for (const repo::Root& r : base->roots) {
      if (!carried_over(config, roots, r)) continue;
      carried.push_back(r);
      Result<tree::Tree> top = run.repo.load_tree(r.tree);
      if (!top) continue;
      FolderSummary sum = tree_summary(r.tree, *top);
      run.progress.add(run.progress.files_seen, sum.files);
      run.progress.add(run.progress.bytes_seen, sum.bytes);
    }
    roots.insert(roots.end(), carried.begin(), carried.end());
  }
  return roots;
}

Result<std::unordered_set<uint32_t>> missing_packs(repo::Repo& repo, const BackupConfig& config) {
  std::unordered_set<uint32_t> missing;
  if (config.changed) return missing;
  std::vector<store::ObjectInfo> listed = FL_TRY(repo.list_packs());
  std::unordered_set<Id16, IdHash> there;
  for (const store::ObjectInfo& info : listed) {
    if (std::optional<Id16> id = store::pack_id_from_key(info.key)) there.insert(*id);
  }
  const index::Index& index = *repo.index();
  for (size_t n = 0; n < index.pack_count(); ++n) {
    std::optional<index::PackInfo> pack = index.pack(static_cast<uint32_t>(n));
    if (!pack) continue;
    if (!there.contains(pack->id) || repo.is_rotten(pack->id)) {
      missing.insert(static_cast<uint32_t>(n));
    }
  }
  return missing;
}

// Starts `body` on a thread of its own with a stack of `stack` bytes; none
// when the system gives no thread.
std::optional<pthread_t> start_thread(size_t stack, std::function<void()> body) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return std::nullopt;
  (void)::pthread_attr_setstacksize(&attr, stack);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int made = ::pthread_create(
      &thread, &attr,
      [](void* raw) -> void* {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(raw));
        (*run)();
        return nullptr;
      },
      owned.get());
  (void)::pthread_attr_destroy(&attr);
  if (made != 0) return std::nullopt;
  (void)owned.release();  // the thread's now
  return thread;
}

// The walk runs on threads of the pass's own, started for it and ended with
// it, while this thread sleeps until they end. Each gives way to whatever the
// person is doing by lowering its priority, which an ordinary process can't
// raise again: so no thread of the shared pool, which later serves the
// restores and lookups a person waits on, may take part, and the arena keeps
// every place for these threads.
Result<std::vector<repo::Root>> walk_on_own_threads(int workers, Run& run,
                                                    const std::optional<repo::Snapshot>& base) {
  tbb::task_arena arena(workers, static_cast<unsigned>(workers));
  tbb::task_group group;
  std::optional<Result<std::vector<repo::Root>>> walked;
  std::exception_ptr thrown;
  arena.execute([&] {
    group.run([&] {
      try {
        walked = walk_roots(run, base);
      } catch (...) {
        thrown = std::current_exception();
      }
    });
  });
  const auto take_part = [&] { arena.execute([&] { group.wait(); }); };
  std::vector<pthread_t> threads;
  threads.reserve(static_cast<size_t>(workers));  // no throw once a thread runs
  for (int i = 0; i < workers; ++i) {
    std::optional<pthread_t> thread = start_thread(kWorkerStack, [&] {
      platform::take_utility_class();
      take_part();
    });
    if (thread) threads.push_back(*thread);
  }
  if (threads.empty()) take_part();  // no thread to be had: the walk runs here
  for (pthread_t thread : threads) (void)::pthread_join(thread, nullptr);
  if (thrown) std::rethrow_exception(thrown);
  return std::move(*walked);
}

repo::SnapshotStats stats_of(const Progress& p, std::chrono::steady_clock::time_point began) {
  const Counts c = p.counts();
  repo::SnapshotStats s;
  s.files = c.files_seen;
  s.dirs = c.folders;
  s.bytes = c.bytes_seen;
  s.new_bytes = c.bytes_new;
  s.uploaded_bytes = c.bytes_uploaded;
  s.skipped = c.skipped;
  s.errors = c.errors;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return s;
}

// The walk and the uploads, from the pool's start to the last segment.
Result<std::vector<repo::Root>> walk_and_upload(repo::Repo& repo, const BackupConfig& config,
                                                control::Control& control, Progress& progress,
                                                lease::Lease& lease,
                                                const std::optional<repo::Snapshot>& base,
                                                RunSetup setup,
                                                std::vector<std::pair<Id16, pack::Tier>>& uploaded) {
  auto [sending, receiving] = Uploads::make(1);
  setup.keep_lease = [&lease] { lease.keep(); };
  Run run(repo, config, control, progress, sending, std::move(setup));

  // The pass mostly waits on the disk, so it may have more workers than the
  // machine has cores.
  const int workers = static_cast<int>(config.worker_count());

  std::vector<std::thread> uploaders;
  for (uint64_t i = 0; i < config.uploader_count(); ++i) {
    uploaders.emplace_back([&run, rx = receiving] { uploader(rx, run); });
  }
  receiving.reset();

  const auto end_uploads = [&] {
    for (size_t i = 0; i < uploaders.size(); ++i) (void)sending.send(std::nullopt);
    for (std::thread& t : uploaders) t.join();
  };
  Result<std::vector<repo::Root>> roots = [&] {
    try {
      return walk_on_own_threads(workers, run, base);
    } catch (...) {
      end_uploads();  // a thread still running as the exception leaves would end the process
      throw;
    }
  }();
  if (roots) {
    for (PackSlot* slot : {&run.hot, &run.cold, &run.meta}) {
      if (Result<void> sent = run.finish_slot(*slot); !sent) {
        roots = std::unexpected(std::move(sent.error()));
        break;
      }
    }
  }
  end_uploads();

  std::optional<Error> upload_error = run.take_error();
  std::vector<index::SegmentPack> batch = run.take_batch();
  uploaded = run.uploaded();
  if (upload_error || !roots) {
    // What reached storage is recorded all the same, for the next pass: in
    // storage, or held in the state folder when storage takes no segment
    // either. The pass's own failure is the one to report.
    if (!batch.empty()) (void)repo.write_segment(batch);
    if (upload_error) return std::unexpected(std::move(*upload_error));
    return roots;
  }
  FL_CHECK(run.flush_segment(std::move(batch)));
  FL_CHECK(repo.index()->commit());
  return roots;
}

// Saves the new snapshot with the unsettled note around the save.
Result<repo::Snapshot> save(repo::Repo& repo, lease::Lease& lease,
                            const repo::KeepGoing& keep_going, repo::Snapshot snapshot) {
  repo.expect_snapshot(snapshot);
  Result<void> saved = repo.save_named(snapshot);
  if (saved && !lease.lapsed()) {
    repo.snapshot_settled();
    return snapshot;
  }
  // The note is written best effort; without it settling finds nothing
  // pending, which says nothing of whether this snapshot landed.
  std::optional<std::pair<std::string, uint64_t>> noted = repo.unsettled();
  const bool ours = noted && noted->first == snapshot.id;
  Result<bool> settled = repo::settle_unsettled(repo, lease, keep_going);
  if (!saved) {
    if (ours && settled && *settled) return snapshot;
    return std::unexpected(std::move(saved.error()));
  }
  if (!settled) return std::unexpected(std::move(settled.error()));
  if (*settled) return snapshot;
  return fail(
      "another computer tidied this backup while this run was going, so nothing was saved. "
      "It'll go again");
}

}  // namespace

std::string tool() { return std::string(kTool); }

bool carried_over(const BackupConfig& config, const std::vector<repo::Root>& done,
                  const repo::Root& base_root) {
  bool keep = false;
  if (!base_root.volume) {
    struct stat st;
    keep = volumes::on_a_drive(base_root.path) && ::stat(base_root.path.c_str(), &st) != 0;
  } else {
    keep = !config.left_out_drives.contains(*base_root.volume);
  }
  if (!keep) return false;
  for (const repo::Root& r : done) {
    if (base_root.volume ? r.volume == base_root.volume : (!r.volume && r.path == base_root.path)) {
      return false;
    }
  }
  return true;
}

namespace {

// Whether two passes saved the same. The times of the folders on the roots'
// paths aside: a folder above a root takes a new time whenever anything
// beside the root comes or goes, which is no change to what was saved.
bool same_saved(const std::vector<repo::Root>& a, const std::vector<repo::Root>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const repo::Root& x, const repo::Root& y) {
                      return x.path == y.path && x.tree == y.tree && x.volume == y.volume;
                    });
}

}  // namespace

std::optional<repo::Snapshot> unchanged_since(const std::optional<repo::Snapshot>& base,
                                              const std::vector<repo::Root>& roots,
                                              const BackupConfig& config, repo::Repo& repo) {
  if (!base || !same_saved(base->roots, roots) || config.fresh) return std::nullopt;
  if (config.changed) return base;
  if (base->owner() != repo.computer_id()) return std::nullopt;
  const uint64_t now = now_corrected(repo);
  const uint64_t age = now > base->time_unix ? now - base->time_unix : 0;
  if (age >= kStandsFor) return std::nullopt;
  return base;
}

Result<void> packs_still_there(repo::Repo& repo, lease::Lease& lease,
                               const std::vector<std::pair<Id16, pack::Tier>>& uploaded) {
  if (lease.lapsed()) {
    FL_CHECK(lease.renew());
    std::vector<store::ObjectInfo> listed = FL_TRY(repo.list_packs());
    std::unordered_set<std::string> keys;
    for (store::ObjectInfo& info : listed) keys.insert(std::move(info.key));
    for (const auto& [id, tier] : uploaded) {
      if (!keys.contains(store::pack_key(tier, id))) {
        return fail(
            "packs from this backup were tidied away while it was held up, so nothing was "
            "saved. It'll go again");
      }
    }
  }
  if (FL_TRY(repo.compacted_since())) {
    return fail(
        "another computer tidied this backup while this run was going, so nothing was saved. "
        "It'll go again");
  }
  return {};
}

namespace {

Result<repo::Snapshot> run_pass(repo::Repo& repo, const BackupConfig& config,
                                control::Control& control, Progress& progress,
                                std::vector<std::pair<Id16, pack::Tier>>& uploaded) {
  const auto began = std::chrono::steady_clock::now();
  struct LetGo {
    Progress& progress;
    ~LetGo() { progress.let_go_of_view(); }
  } let_go{progress};
  note_free_space(repo, repo.free_bytes());
  FL_CHECK(repo.still_there());
  repo::BackupHold hold = FL_TRY(repo.hold_for_backup(control));
  // The read hold goes before the lease, whatever way the pass ends.
  struct Release {
    repo::BackupHold& hold;
    ~Release() {
      if (hold.hold.owns_lock()) hold.hold.unlock();
      hold.lease.reset();
    }
  } release{hold};
  lease::Lease& lease = *hold.lease;
  const repo::KeepGoing keep_going = [&]() -> Result<void> {
    FL_CHECK(control.checkpoint());
    lease.keep();
    return {};
  };

  (void)FL_TRY(repo::settle_unsettled(repo, lease, keep_going));
  std::vector<repo::Snapshot> snapshots = FL_TRY(repo.snapshots(true));
  if (std::optional<std::string> late = repo.behind(snapshots)) {
    return fail("{}. It may have been rolled back, so nothing was backed up. If this is expected, "
                "`ferrolune trust` accepts storage as it stands",
                *late);
  }
  RunSetup setup;
  setup.missing_packs = FL_TRY(missing_packs(repo, config));
  setup.start_ns = now_corrected(repo) * 1'000'000'000ull;
  const uint64_t seq = snapshots.empty() ? 1 : snapshots.back().seq + 1;
  std::optional<repo::Snapshot> base;
  for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
    if (repo.is_own(*it)) {
      base = std::move(*it);
      break;
    }
  }
  snapshots.clear();

  std::vector<repo::Root> roots = FL_TRY(
      walk_and_upload(repo, config, control, progress, lease, base, std::move(setup), uploaded));
  if (roots.empty() && base && !base->roots.empty()) {
    return fail(
        "none of the folders to back up are there, so nothing was saved and the last backup "
        "stands");
  }
  const repo::SnapshotStats stats = stats_of(progress, began);
  if (std::optional<repo::Snapshot> stands = unchanged_since(base, roots, config, repo)) {
    stands->time_unix = now_corrected(repo);
    stands->stats = stats;
    return *stands;
  }
  FL_CHECK(packs_still_there(repo, lease, uploaded));
  repo::Snapshot snapshot;
  snapshot.id = hex::encode(ferrolune::random::new_id());
  snapshot.seq = seq;
  snapshot.time_unix = now_corrected(repo);
  snapshot.host = config.host;
  snapshot.install = repo.computer_id();
  snapshot.roots = std::move(roots);
  snapshot.stats = stats;
  snapshot.tool = tool();
  return save(repo, lease, keep_going, std::move(snapshot));
}

}  // namespace

Result<repo::Snapshot> run(repo::Repo& repo, const BackupConfig& config,
                           control::Control& control, Progress& progress) {
  std::vector<std::pair<Id16, pack::Tier>> uploaded;
  Result<repo::Snapshot> result = run_pass(repo, config, control, progress, uploaded);
  // What a failed pass stored stays for the next one to take up, but no
  // snapshot names it yet: noted, so that a prune can give it back when no
  // snapshot may come to need it.
  if (!result) repo::note_unsaved_packs(repo, uploaded);
  return result;
}

}  // namespace ferrolune::backup
