// Carrying out a restore: a survey of the whole plan (totals, cold packs),
// then the plan piece by piece (files in place, temporary files filled from
// loaded blobs and renamed into place, on the pool's workers), then links
// and the folders' own attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/sync_point.h"
#include "base/thread_safety.h"
#include "core/control/serving.h"
#include "core/repo/in_parallel.h"
#include "core/restore/restore.h"
#include "core/restore/failure_text_internal.h"
#include "core/restore/file_writes.h"
#include "core/restore/room_internal.h"
#include "core/restore/write_files_internal.h"
#include "core/select/xattr.h"
#include "platform/durable.h"
#include "platform/fd.h"
#include "platform/process.h"

namespace ferrolune::restore {
namespace fs = std::filesystem;
namespace {

class Writer {
 public:
  Writer(repo::Repo& repo, const fs::path& destination, control::Control& control,
         RestoreProgress& progress, size_t piece_files)
      : piece_files_(piece_files),
        repo_(repo),
        destination_(destination),
        control_(control),
        progress_(progress),
        fresh_(fresh_destination(destination)),
        folders_(destination, fresh_),
        block_(block_size_at(destination)),
        umask_(platform::umask_of(::getpid()).value_or(kUnknownUmask)) {}

  Result<Outcome> run(const repo::Snapshot& snapshot, const std::optional<std::string>& path);

 private:
  Result<Outcome> write(const repo::Snapshot& snapshot, const std::optional<std::string>& path,
                        Plan& plan);
  // What the whole plan needs, learnt before anything is written.
  Result<void> survey(const repo::Snapshot& snapshot, const std::optional<std::string>& path);
  Result<void> survey_files(const Plan& plan, bool& missing);
  std::optional<Waiting> thaw_cold();
  Result<void> piece(Plan& plan);
  Result<void> test_in_place();
  std::vector<std::vector<Id16>> group();
  std::vector<Id16> spread(std::vector<std::vector<Id16>> packs) const;
  Result<void> create_temporaries();
  mode_t created_mode(const PlannedFile& file) const;
  platform::Fd open_temporary(int at, const fs::path& folder, fs::path& temporary, mode_t mode);
  Result<void> create_temporary(uint32_t number);
  int threads_for_piece() const;
  Result<void> load(std::vector<Id16> wanted);
  Result<void> load_on(std::vector<Id16> wanted);
  void write_blob(const Id16& id, Buffer& content);
  void write_single(uint32_t number, ByteView content);
  bool write_unnamed(uint32_t number, int at, ByteView content);
  int write_whole(int fd, const PlannedFile& file, ByteView content) const;
  void write_place(uint32_t number, uint64_t offset, ByteView content);
  Result<void> finish_file(uint32_t number, int fd, const fs::path& temporary, mode_t created,
                           int at = AT_FDCWD);
  Result<void> set_time_and_mode(const PlannedFile& file, int fd, mode_t created,
                                 const fs::path& shown) const;
  void end_piece();
  void note_unfinished(uint32_t number);
  Unfinished unfinished();
  Result<void> make_planned_folders(Plan& plan);
  Result<void> make_links(Plan& plan);
  void finish_folders(Plan& plan);
  Result<Outcome> result(Plan& plan);

  static uint64_t block_size_at(const fs::path& destination) {
    struct stat st {};
    const fs::path at = nearest_existing(destination);
    if (!at.empty() && ::stat(at.c_str(), &st) == 0 && st.st_blksize > 0) {
      return static_cast<uint64_t>(st.st_blksize);
    }
    return 4096;
  }
  fs::path parent_of(const PlannedFile& file) const {
    return file.path.has_parent_path() ? file.path.parent_path() : destination_;
  }
  // What a failure tells the person (failure_text_internal.h).
  std::string words(int code, const fs::path& at) const {
    return failure_text(code, at, destination_);
  }
  std::string words(const Error& e) const { return failure_text(e, destination_); }
  void fail_file(uint32_t number, std::string text) FL_EXCLUDES(failed_mutex_) {
    MutexLock lock(failed_mutex_);
    failed_.emplace(number, std::move(text));
  }
  // A failed file's temporary stays, and is noted so that a stop can tell,
  // unless the file failed for want of room: then it goes at once, as it
  // would hold that room from the files after it, and from whatever is
  // put on that disk next when no restore there sweeps it.
  void fail_leaving(uint32_t number, const fs::path& temporary, int code, std::string text) {
    if (code == ENOSPC || code == EDQUOT) {
      (void)::unlink(temporary.c_str());
      temporary_[number].clear();
    } else {
      temporary_[number] = temporary.filename().native();
    }
    fail_file(number, std::move(text));
  }
  void fail_leaving(uint32_t number, const fs::path& temporary, const Error& e) {
    fail_leaving(number, temporary, os_code(e).value_or(0), words(e));
  }
  bool has_failed(uint32_t number) FL_EXCLUDES(failed_mutex_) {
    MutexLock lock(failed_mutex_);
    return failed_.contains(number);
  }
  void fail_files_of(const Id16& blob, const std::string& text) {
    for (const Place& p : plan_->places_of(blob)) fail_file(p.file, text);
  }

  const size_t piece_files_;
  repo::Repo& repo_;
  const fs::path destination_;
  control::Control& control_;
  RestoreProgress& progress_;
  const bool fresh_;
  Folders folders_;
  const uint64_t block_;
  // Bits that can't be taken for granted in a new file's mode; with the
  // umask unknown, every file has its mode set after it is written.
  static constexpr mode_t kUnknownUmask = 07777;
  // Blobs that may wait for their file's writer: a few of the largest.
  static constexpr uint64_t kMostQueued = 4 << 20;
  const mode_t umask_;
  TemporaryNames names_;
  bool refreshed_ = false;
  std::optional<Room> room_;                     // what the whole plan takes of the disk
  std::set<uint32_t> cold_;                      // cold packs the restore needs
  std::map<uint32_t, std::string> thaw_failed_;  // cold packs that can't be had, with why
  uint64_t planned_files_ = 0;
  uint64_t planned_bytes_ = 0;
  uint64_t planned_files_in_pieces_ = 0;
  std::atomic<uint64_t> replaced_{0};  // files that were at their final names
  uint64_t found_files_ = 0;  // files found already as saved, and their bytes
  uint64_t found_bytes_ = 0;
  uint64_t found_links_ = 0;  // links found already as saved
  std::vector<Failure> file_failures_;  // of the pieces done
  Unfinished unfinished_;               // temporaries the pieces done left

  // The piece being written.
  enum State : uint8_t { kSkip, kOnWrite, kCreated };
  Plan* plan_ = nullptr;
  std::vector<uint8_t> in_place_;  // a Found each: files not kNo are not written
  std::vector<uint8_t> state_;
  std::vector<uint32_t> folder_of_;  // each file's run of files in one folder
  std::unique_ptr<std::atomic<uint32_t>[]> pending_;  // places not yet written
  FileWrites file_writes_{kMostQueued};  // files of several places
  HeldFolders held_;  // the folders files of one place are made in
  // Set once the destination's file system refuses unnamed files, or they
  // can't be named there: its files are then made under temporary names.
  std::atomic<bool> named_only_{false};
  std::vector<std::string> temporary_;  // names of the temporaries made ahead, or left by failures
  Mutex failed_mutex_;
  std::map<uint32_t, std::string> failed_ FL_GUARDED_BY(failed_mutex_);
#ifdef FERROLUNE_PLANT_UNGUARDED_WRITER
  // Compiled only by the lock check, which must refuse it.
  size_t planted_unguarded_read() const { return failed_.size(); }
#endif
};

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
      in_place_[i] = static_cast<uint8_t>(
          FL_TRY(found_in_place(control_, keys, plan_->files[i], destination_)));
      return {};
    }));
  }
  uint64_t done = 0, whole = 0;
  uint64_t found = 0, found_bytes = 0;  // of them, those left as they were
  for (size_t i = 0; i < n; ++i) {
    if (in_place_[i] == static_cast<uint8_t>(Found::kNo)) continue;
    done += plan_->files[i].size;
    ++whole;
    if (in_place_[i] == static_cast<uint8_t>(Found::kAsSaved)) {
      found_bytes += plan_->files[i].size;
      ++found;
    }
    plan_->files[i].chunks = {};
  }
  progress_.bytes_done.fetch_add(done);
  progress_.files_whole.fetch_add(whole);
  found_files_ += found;
  found_bytes_ += found_bytes;
  std::erase_if(plan_->places, [&](const Place& p) { return in_place_[p.file] != 0; });
  return {};
}

// The wanted blobs of the piece, grouped by pack; those that can't be had
// fail their files.
std::vector<std::vector<Id16>> Writer::group() {
  std::vector<Id16> ids;
  for (const Place& p : plan_->places) {
    if (ids.empty() || ids.back() != p.id) ids.push_back(p.id);
  }
  const index::Index& index = *repo_.index();
  if (!refreshed_ && std::any_of(ids.begin(), ids.end(), [&](const Id16& id) { return !index.get(id); })) {
    refreshed_ = true;
    (void)repo_.refresh_index();
  }
  std::map<uint32_t, std::vector<Id16>> groups;
  for (const Id16& id : ids) {
    std::optional<index::Loc> loc = index.get(id);
    if (!loc) {
      fail_files_of(id, fmt::format("blob {} is missing", hex::encode(id)));
    } else if (auto gone = thaw_failed_.find(loc->pack); gone != thaw_failed_.end()) {
      fail_files_of(id, gone->second);
    } else {
      groups[loc->pack].push_back(id);
    }
  }
  std::vector<std::vector<Id16>> packs;
  for (auto& [pack, blobs] : groups) packs.push_back(std::move(blobs));
  return packs;
}

// The packs' blobs in the order the packs are to be read (read_order).
std::vector<Id16> Writer::spread(std::vector<std::vector<Id16>> packs) const {
  std::vector<uint32_t> first_folders;
  for (const std::vector<Id16>& blobs : packs) {
    uint32_t first = std::numeric_limits<uint32_t>::max();
    for (const Id16& id : blobs) {
      for (const Place& p : plan_->places_of(id)) first = std::min(first, folder_of_[p.file]);
    }
    first_folders.push_back(first);
  }
  std::vector<Id16> wanted;
  for (size_t pack : read_order(first_folders, 2 * repo::BlobReader::kPacksHeld)) {
    wanted.insert(wanted.end(), packs[pack].begin(), packs[pack].end());
  }
  return wanted;
}

// The mode a temporary written in one go is made with: its final mode when
// the umask leaves that whole, which spares setting it afterwards. The
// owner can always write it (its attributes are set by name), and bits
// beyond the permissions are set afterwards, once it is written.
mode_t Writer::created_mode(const PlannedFile& file) const {
  const mode_t wanted = file.mode & 07777;
  if ((wanted & (07000 | umask_)) != 0 || (wanted & S_IWUSR) == 0) return 0600;
  return wanted;
}

// A new temporary file in `folder`, its path in `temporary`, made relative
// to `at` when that is `folder` held open; not open, with errno set, when it
// can't be made.
platform::Fd Writer::open_temporary(int at, const fs::path& folder, fs::path& temporary,
                                    mode_t mode) {
  for (;;) {
    const std::string name = names_.next();
    temporary = folder / name;
    const char* where = at == AT_FDCWD ? temporary.c_str() : name.c_str();
    platform::Fd fd(::openat(at, where, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.ok() || errno != EEXIST) return fd;
    names_.renew();
  }
}

// An empty file is made at once; a file of several places ahead, sized,
// so that its blobs can land in any order.
Result<void> Writer::create_temporary(uint32_t number) {
  const PlannedFile& file = plan_->files[number];
  fs::path temporary;
  const mode_t mode = pending_[number] == 0 ? created_mode(file) : 0600;
  platform::Fd fd = open_temporary(AT_FDCWD, parent_of(file), temporary, mode);
  if (!fd.ok()) {
    const int code = errno;
    fail_file(number, fmt::format("restoring {}: {}", file.path.string(), words(code, temporary)));
    return {};
  }
  if (pending_[number] == 0) {
    if (Result<void> done = finish_file(number, fd.get(), temporary, mode); !done) {
      fail_leaving(number, temporary, done.error());
    }
    return {};
  }
  temporary_[number] = temporary.filename().native();
  state_[number] = kCreated;
  if (::ftruncate(fd.get(), static_cast<off_t>(file.size)) != 0) {
    const int code = errno;
    fail_leaving(number, temporary, code, words(code, temporary));
  }
  return {};
}

// The folders first, once for each run of files in one folder (the plan
// lists a folder's files together); a file of one place is then made when
// its blob arrives, in one go, and the others' temporaries are made here,
// in parallel.
Result<void> Writer::create_temporaries() {
  std::vector<uint32_t> ahead;
  fs::path folder;
  Result<void> made = fail("no folder made yet");
  uint32_t runs = 0;
  for (size_t i = 0; i < plan_->files.size(); ++i) {
    const auto number = static_cast<uint32_t>(i);
    if (in_place_[number] || has_failed(number)) continue;
    FL_CHECK(control_.checkpoint());
    const PlannedFile& file = plan_->files[number];
    if (fs::path parent = parent_of(file); folder.empty() || parent != folder) {
      made = folders_.make(parent);
      folder = std::move(parent);
      ++runs;
    }
    folder_of_[number] = runs;
    if (!made) {
      fail_file(number, fmt::format("restoring {}: {}", file.path.string(), words(made.error())));
    } else if (pending_[number] == 1) {
      state_[number] = kOnWrite;
    } else {
      ahead.push_back(number);
    }
  }
  return repo::in_parallel(ahead.size(), [&](size_t i) -> Result<void> {
    FL_CHECK(control_.checkpoint());
    return create_temporary(ahead[i]);
  });
}

// The content of a file of one place written, and the file sized only when
// its end is a hole. The system's error code, or 0.
int Writer::write_whole(int fd, const PlannedFile& file, ByteView content) const {
  if (int code = write_keeping_holes(fd, content, 0, block_)) return code;
  if ((content.size() != file.size || ends_in_hole(content, block_)) &&
      ::ftruncate(fd, static_cast<off_t>(file.size)) != 0) {
    return errno;
  }
  return 0;
}

// A file of one place: made, written and finished through one handle;
// unnamed until it is whole where it takes a new name (write_unnamed),
// else under a temporary name renamed into place.
void Writer::write_single(uint32_t number, ByteView content) {
  const PlannedFile& file = plan_->files[number];
  const fs::path folder = parent_of(file);
  const int at = held_.at(folder);
  if (at != AT_FDCWD && !named_only_.load(std::memory_order_relaxed) && file.xattrs.empty() &&
      write_unnamed(number, at, content)) {
    return;
  }
  fs::path temporary;
  const mode_t mode = created_mode(file);
  platform::Fd fd = open_temporary(at, folder, temporary, mode);
  if (!fd.ok()) {
    const int code = errno;
    return fail_file(number,
                     fmt::format("restoring {}: {}", file.path.string(), words(code, temporary)));
  }
  if (int code = write_whole(fd.get(), file, content)) {
    return fail_leaving(number, temporary, code, words(code, temporary));
  }
  progress_.bytes_done.fetch_add(content.size());
  FL_SYNC_POINT("restore.blob_written");
  if (Result<void> done = finish_file(number, fd.get(), temporary, mode, at); !done) {
    fail_leaving(number, temporary, done.error());
  }
}

// A file of one place whose name is not taken, made with no name in its
// folder (held open as `at`) and named once whole, its mode and time set:
// nothing of it shows before then, and a failure leaves nothing behind.
// False, with nothing written, where it must be made the named way: a file
// it replaces (the rename that replaces it syncs it first), or a file
// system without unnamed files or a system that can't name them.
bool Writer::write_unnamed(uint32_t number, int at, ByteView content) {
  const PlannedFile& file = plan_->files[number];
  struct stat st {};
  if (!fresh_ && ::lstat(file.path.c_str(), &st) == 0) return false;
  const mode_t mode = created_mode(file);
  platform::Fd fd = open_unnamed(at, mode);
  if (!fd.ok()) {
    if (unnamed_refused(errno)) named_only_.store(true, std::memory_order_relaxed);
    return false;
  }
  const auto fail_with = [&](int code) {
    fail_file(number, fmt::format("restoring {}: {}", file.path.string(), words(code, file.path)));
    return true;
  };
  if (int code = write_whole(fd.get(), file, content)) return fail_with(code);
  FL_SYNC_POINT("restore.blob_written");
  if (Result<void> set = set_time_and_mode(file, fd.get(), mode, file.path); !set) {
    fail_file(number, words(set.error()));
    return true;
  }
  if (!name_unnamed(fd.get(), at, file.path.filename().native())) {
    // ENOENT: no way to name it open to this process. EEXIST: the name was
    // taken meanwhile, and the named way replaces it whole.
    if (errno == ENOENT) named_only_.store(true, std::memory_order_relaxed);
    if (errno == ENOENT || errno == EEXIST) return false;
    return fail_with(errno);
  }
  progress_.bytes_done.fetch_add(content.size());
  progress_.files_whole.fetch_add(1);
  return true;
}

// Writes one place of a file made ahead; the last place written finishes
// the file through the same handle. One whose temporary went for want of
// room has failed already; its other places are passed over.
void Writer::write_place(uint32_t number, uint64_t offset, ByteView content) {
  if (temporary_[number].empty()) return;
  const fs::path temporary = parent_of(plan_->files[number]) / temporary_[number];
  platform::Fd fd(::open(temporary.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.ok()) {
    const int code = errno;
    return fail_file(number, words(code, temporary));
  }
  if (int code = write_keeping_holes(fd.get(), content, offset, block_)) {
    return fail_leaving(number, temporary, code, words(code, temporary));
  }
  progress_.bytes_done.fetch_add(content.size());
  FL_SYNC_POINT("restore.blob_written");
  if (pending_[number].fetch_sub(1) != 1 || has_failed(number)) return;
  if (Result<void> done = finish_file(number, fd.get(), temporary, 0600); !done) {
    fail_leaving(number, temporary, done.error());
  }
}

// A file of several places may take the content over (see FileWrites), so
// the places before the blob's last keep theirs.
void Writer::write_blob(const Id16& id, Buffer& content) {
  const std::span<const Place> places = plan_->places_of(id);
  const FileWrites::Write write = [this](uint32_t number, uint64_t offset, ByteView bytes) {
    write_place(number, offset, bytes);
  };
  for (size_t i = 0; i < places.size(); ++i) {
    const Place& p = places[i];
    if (state_[p.file] == kOnWrite) {
      write_single(p.file, content);
    } else if (state_[p.file] == kCreated) {
      file_writes_.write(p.file, p.offset, content, i + 1 < places.size(), write);
    }
  }
}

// How many threads open the piece's blobs. A file of one place is written
// by the thread that opened its blob, so a piece made mostly of them keeps
// every core busy. A file of several places is written by one thread at a
// time, and each thread opens and writes about as fast as the file takes
// it: threads beyond one for each such file and one more only open blobs
// that wait in memory, and their writes cost the kernel more than they
// gain.
int Writer::threads_for_piece() const {
  const int cores = tbb::this_task_arena::max_concurrency();
  uint64_t bytes_alone = 0, bytes_shared = 0;
  int shared = 0;
  for (size_t i = 0; i < state_.size(); ++i) {
    if (state_[i] == kOnWrite) bytes_alone += plan_->files[i].size;
    if (state_[i] == kCreated) {
      bytes_shared += plan_->files[i].size;
      ++shared;
    }
  }
  if (bytes_alone >= bytes_shared) return cores;
  return std::clamp(shared + 1, 2, std::max(cores, 2));
}

Result<void> Writer::load(std::vector<Id16> wanted) {
  if (wanted.empty()) return {};
  tbb::task_arena arena(threads_for_piece());
  return arena.execute([&] { return load_on(std::move(wanted)); });
}

Result<void> Writer::load_on(std::vector<Id16> wanted) {
  repo::Check check = [this] { return control_.checkpoint(); };
  repo::Sink sink = [this](const Id16& id, Buffer& content) { write_blob(id, content); };
  std::vector<repo::LoadFailure> first =
      FL_TRY(repo_.group_by_pack(*repo_.index(), wanted, check, sink));
  std::vector<Id16> again;
  for (const repo::LoadFailure& f : first) {
    if (f.fault.kind == repo::ReadFault::Kind::Failed) {
      for (const Id16& id : f.blobs) fail_files_of(id, f.fault.error.full());
    } else {
      again.insert(again.end(), f.blobs.begin(), f.blobs.end());
    }
  }
  if (again.empty()) return {};
  std::vector<repo::LoadFailure> second = FL_TRY(repo_.load_blobs(again, check, sink));
  for (const repo::LoadFailure& f : second) {
    for (const Id16& id : f.blobs) fail_files_of(id, f.fault.error.full());
  }
  return {};
}

// A written file's time, and its mode where it was made with another;
// errors name it as `shown`.
Result<void> Writer::set_time_and_mode(const PlannedFile& file, int fd, mode_t created,
                                       const fs::path& shown) const {
  FL_CHECK(set_mtime(fd, file.mtime, shown));
  if (created != (file.mode & 07777) && ::fchmod(fd, file.mode & 07777) != 0) {
    return fail_errno("fchmod", shown);
  }
  return {};
}

// The rename is relative to `at` when that holds the file's folder open.
Result<void> Writer::finish_file(uint32_t number, int fd, const fs::path& temporary,
                                 mode_t created, int at) {
  const PlannedFile& file = plan_->files[number];
  xattr::sys::write(temporary, file.xattrs);
  FL_CHECK(set_time_and_mode(file, fd, created, temporary));
  struct stat st {};
  // A new name needs no sync; only one that replaces a file does.
  bool replaces = !fresh_ && ::lstat(file.path.c_str(), &st) == 0;
  if (replaces) FL_CHECK(platform::sync_fd(fd, temporary));
  const bool held = at != AT_FDCWD;
  if (::renameat(at, held ? temporary.filename().c_str() : temporary.c_str(), at,
                 held ? file.path.filename().c_str() : file.path.c_str()) != 0) {
    return fail_errno("rename", file.path);
  }
  if (replaces) {
    (void)platform::sync_folder(file.path.parent_path());  // the data is synced
    replaced_.fetch_add(1);
  }
  progress_.files_whole.fetch_add(1);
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

}  // namespace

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
