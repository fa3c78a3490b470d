// Carrying out a restore: a survey of the whole plan (totals, cold packs),
// then the plan piece by piece (files in place, temporary files filled from
// loaded blobs and renamed into place, on the pool's workers), then links
// and the folders' own attributes. Filling the files from loaded blobs is
// write_data.cc's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include "base/error_kinds.h"
#include "base/sync_point.h"
#include "base/thread_safety.h"
#include "core/control/serving.h"
#include "core/repo/in_parallel.h"
#include "core/restore/restore.h"
#include "core/restore/failure_text_internal.h"
#include "core/restore/file_writes.h"
#include "core/restore/room_internal.h"
#include "core/restore/write_files_internal.h"
#include "core/restore/writer_internal.h"
#include "core/select/xattr.h"
#include "platform/fd.h"
#include "platform/process.h"

namespace ferrolune::restore {
namespace fs = std::filesystem;

Result<void> Writer::survey_files(const Plan& plan, bool& missing) {
  const index::Index& index = *repo_.index();
  std::set<uint32_t> cold;
  for (const Place& p : plan.places) {
    std::optional<index::Loc> loc = index.get(p.id);
    if (!loc) {
      missing = true;
      continue;
    }
    std::optional<index::PackInfo> pack = index.pack(loc->pack);
    if (pack && pack->tier == pack::Tier::Cold) cold.insert(loc->pack);
  }
  if (cold.empty()) return {};
  // Only a file that is not in place yet needs its packs thawed.
  const PlannedFile& file = plan.files.back();
  if (!fresh_ && FL_TRY(already_in_place(control_, repo_.keys(), file, destination_))) return {};
  cold_.insert(cold.begin(), cold.end());
  return {};
}

Result<void> Writer::survey(const repo::Snapshot& snapshot, const std::optional<std::string>& path) {
  for (;;) {
    bool missing = false;
    cold_.clear();
    room_.emplace(destination_, fresh_, block_);
    planned_files_ = planned_bytes_ = 0;
    Plan plan;
    PieceOptions one_by_one{1, [&](Plan& p) -> Result<void> {
                              if (!p.files.empty()) {
                                ++planned_files_;
                                planned_bytes_ += p.files.back().size;
                                room_->add(repo_.keys(), p.files.back());
                                FL_CHECK(survey_files(p, missing));
                              }
                              p.files.clear();
                              p.places.clear();
                              return {};
                            }};
    FL_CHECK(plan_in_pieces(repo_, snapshot, path, destination_, plan, one_by_one));
    if (!missing || refreshed_) return {};
    refreshed_ = true;
    (void)repo_.refresh_index();  // what is still missing is reported per file
  }
}

std::optional<Waiting> Writer::thaw_cold() {
  const index::Index& index = *repo_.index();
  Waiting waiting;
  for (uint32_t number : cold_) {
    std::optional<index::PackInfo> pack = index.pack(number);
    if (!pack) continue;
    ++waiting.packs_total;
    Result<store::Thaw> thaw = repo_.store()->thaw(store::pack_key(pack->tier, pack->id));
    if (!thaw) {
      thaw_failed_.emplace(number, thaw.error().full());
      continue;
    }
    waiting.packs_pending += *thaw == store::Thaw::Pending;
  }
  if (waiting.packs_pending > 0) return waiting;
  return std::nullopt;
}

Result<void> Writer::test_in_place() {
  const size_t n = plan_->files.size();
  in_place_.assign(n, 0);
  if (!fresh_) {
    const keys::Keys& keys = repo_.keys();
    FL_CHECK(repo::in_parallel(n, [&](size_t i) -> Result<void> {
      InPlace found = FL_TRY(found_in_place(control_, keys, plan_->files[i], destination_));
      in_place_[i] = static_cast<uint8_t>(found.found);
      if (found.found == Found::kFailed) {
        fail_file(static_cast<uint32_t>(i), std::move(found.failure));
      }
      return {};
    }));
  }
  uint64_t done = 0, whole = 0;
  uint64_t found = 0, found_bytes = 0;  // of them, those left as they were
  for (size_t i = 0; i < n; ++i) {
    if (in_place_[i] == static_cast<uint8_t>(Found::kNo)) continue;
    plan_->files[i].chunks = {};
    // Not written, as it is in place, but told among the failures.
    if (in_place_[i] == static_cast<uint8_t>(Found::kFailed)) continue;
    done += plan_->files[i].size;
    ++whole;
    if (in_place_[i] == static_cast<uint8_t>(Found::kAsSaved)) {
      found_bytes += plan_->files[i].size;
      ++found;
    }
  }
  progress_.bytes_done.fetch_add(done);
  progress_.files_whole.fetch_add(whole);
  found_files_ += found;
  found_bytes_ += found_bytes;
  std::erase_if(plan_->places, [&](const Place& p) { return in_place_[p.file] != 0; });
  return {};
}

void Writer::note_unfinished(uint32_t number) {
  ++unfinished_.files;
  unfinished_.folder = common_folder(unfinished_.folder, parent_of(plan_->files[number]));
}

// What a stop leaves: the temporaries of earlier pieces' failed files, and
// those of the piece being written that were made ahead and not renamed
// (files of one place are made and renamed in one go, between two stops).
Unfinished Writer::unfinished() {
  for (size_t i = 0; i < temporary_.size(); ++i) {
    const auto number = static_cast<uint32_t>(i);
    if (temporary_[i].empty()) continue;
    if (pending_[number].load() > 0 || has_failed(number)) note_unfinished(number);
  }
  return unfinished_;
}

void Writer::end_piece() {
  MutexLock lock(failed_mutex_);  // the workers are done; the lock is for the checker
  for (auto& [number, text] : failed_) {
    if (!temporary_[number].empty()) note_unfinished(number);
    file_failures_.push_back({plan_->files[number].path.string(), std::move(text)});
  }
  failed_.clear();
  plan_->files.clear();
  plan_->places.clear();
  temporary_.clear();
}

Result<void> Writer::piece(Plan& plan) {
  plan_ = &plan;
  const size_t n = plan.files.size();
  std::sort(plan.places.begin(), plan.places.end(),
            [](const Place& a, const Place& b) { return a.id < b.id; });
  FL_CHECK(test_in_place());
  std::vector<std::vector<Id16>> packs = group();
  state_.assign(n, kSkip);
  folder_of_.assign(n, 0);
  temporary_.assign(n, {});
  pending_ = std::make_unique<std::atomic<uint32_t>[]>(n);
  for (const Place& p : plan.places) pending_[p.file].fetch_add(1, std::memory_order_relaxed);
  planned_files_in_pieces_ += n;
  FL_CHECK(create_temporaries());
  FL_CHECK(load(spread(std::move(packs))));
  end_piece();
  return {};
}

// Folders with nothing planned inside are made here; the others were made
// with their files. Parents before children.
Result<void> Writer::make_planned_folders(Plan& plan) {
  for (auto it = plan.folders.rbegin(); it != plan.folders.rend(); ++it) {
    FL_CHECK(control_.checkpoint());
    if (Result<void> made = folders_.make(it->path); !made) {
      plan.failures.push_back({it->path.string(), words(made.error())});
      plan.failed_folders.push_back(it->path.string());
    }
  }
  return {};
}

Result<void> Writer::make_links(Plan& plan) {
  for (const PlannedLink& link : plan.links) {
    FL_CHECK(control_.checkpoint());
    // Made again, it would be the same link: a restore over the original
    // leaves it, as it leaves the files found as saved.
    if (!fresh_ && link_in_place(link, destination_)) {
      ++found_links_;
      continue;
    }
    fs::path parent = link.path.has_parent_path() ? link.path.parent_path() : destination_;
    if (Result<void> made = folders_.make(parent); !made) {
      plan.failures.push_back({link.path.string(), words(made.error())});
      plan.failed_links.push_back(link.path.string());
      continue;
    }
    fs::path temporary;
    int made_link = -1;
    while (made_link != 0) {
      temporary = parent / names_.next();
      made_link = ::symlink(link.target.c_str(), temporary.c_str());
      if (made_link != 0 && errno != EEXIST) break;
      if (made_link != 0) names_.renew();
    }
    if (made_link != 0) {
      const int code = errno;
      plan.failures.push_back(
          {link.path.string(),
           fmt::format("restoring {}: {}", link.path.string(), words(code, temporary))});
      plan.failed_links.push_back(link.path.string());
      continue;
    }
    // The link's own time, not its target's; set before the rename, which
    // keeps it. Best effort, as for folders.
    const timespec times[2] = {{0, UTIME_OMIT}, time_of(link.mtime)};
    (void)::utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (::rename(temporary.c_str(), link.path.c_str()) != 0) {
      int code = errno;
      (void)::unlink(temporary.c_str());
      plan.failures.push_back({link.path.string(), words(code, link.path)});
      plan.failed_links.push_back(link.path.string());
    }
  }
  return {};
}

void Writer::finish_folders(Plan& plan) {
  for (const PlannedFolder& folder : plan.folders) {
    struct stat st {};
    if (::lstat(folder.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    xattr::sys::write(folder.path, folder.xattrs);
    platform::Fd fd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.ok()) (void)set_mtime(fd.get(), folder.mtime, folder.path);  // best effort
    if (::chmod(folder.path.c_str(), (folder.mode & 07777) | 0700) != 0 && !folder.on_root_path) {
      const int code = errno;
      plan.failures.push_back({folder.path.string(), words(code, folder.path)});
      plan.failed_folders.push_back(folder.path.string());
    }
  }
}

Result<Outcome> Writer::result(Plan& plan) {
  std::vector<Failure> failures = std::move(plan.failures);
  const uint64_t failed_files = file_failures_.size();
  failures.insert(failures.end(), std::make_move_iterator(file_failures_.begin()),
                  std::make_move_iterator(file_failures_.end()));
  if (failures.empty()) {
    return Done{planned_files_in_pieces_, planned_bytes_, plan.not_whole, replaced_.load(),
                plan.links.size(),        found_files_,   found_bytes_,   found_links_,
                std::move(plan.not_whole_paths)};
  }
  std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) {
    fs::path pa(a.first), pb(b.first);
    int by_path = pa.compare(pb);
    return by_path != 0 ? by_path < 0 : a.second < b.second;
  });
  return fail(Incomplete{planned_files_in_pieces_ - failed_files, std::move(failures),
                         std::move(plan.failed_folders), std::move(plan.failed_links)});
}

Result<Outcome> Writer::run(const repo::Snapshot& snapshot, const std::optional<std::string>& path) {
  Plan plan;  // outlives the writing, so that a stop can still tell what it left
  Result<Outcome> outcome = write(snapshot, path, plan);
  if (!outcome && outcome.error().has<control::Stopped>()) progress_.unfinished = unfinished();
  return outcome;
}

Result<Outcome> Writer::write(const repo::Snapshot& snapshot, const std::optional<std::string>& path,
                              Plan& plan) {
  FL_CHECK(survey(snapshot, path));
  // Before anything is asked of storage or written: a restore that can't
  // fit would only fill the disk.
  FL_CHECK(room_->check());
  FL_SYNC_POINT("restore.room_checked");
  if (std::optional<Waiting> waiting = thaw_cold()) return *waiting;
  progress_.bytes_total = planned_bytes_;
  progress_.files = planned_files_;
  PieceOptions pieces{piece_files_, [this](Plan& p) { return piece(p); }};
  FL_CHECK(plan_in_pieces(repo_, snapshot, path, destination_, plan, pieces));
  FL_CHECK(make_planned_folders(plan));
  FL_CHECK(make_links(plan));
  finish_folders(plan);
  return result(plan);
}

Result<Outcome> restore(repo::Repo& repo, const repo::Snapshot& snapshot,
                        const std::optional<std::string>& path, const fs::path& destination,
                        control::Control& control, RestoreProgress& progress,
                        const CatchUp& catch_up) {
  const control::Serving serving(&control);
  if (catch_up) {
    Result<void> caught = catch_up([&] { return control.checkpoint(); });
    if (!caught && !caught.error().is<control::Busy>()) return fail(caught.error());
  }
  ReaderLock hold(repo.work_lock());
  return write_in_pieces(repo, snapshot, path, destination, control, progress, kPieceFiles);
}

Result<Outcome> write_in_pieces(repo::Repo& repo, const repo::Snapshot& snapshot,
                                const std::optional<std::string>& path, const fs::path& destination,
                                control::Control& control, RestoreProgress& progress,
                                size_t piece_files) {
  return Writer(repo, destination, control, progress, piece_files).run(snapshot, path);
}

}  // namespace ferrolune::restore
