// Carrying out a restore: a survey of the whole plan (totals, cold packs),
// then the plan piece by piece (files in place, temporary files filled from
// loaded blobs and renamed into place, on the pool's workers), then links
// and the folders' own attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <unordered_set>

#include "base/error_kinds.h"
#include "base/file_time.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/sync_point.h"
#include "core/select/leftover.h"
#include "core/repo/in_parallel.h"
#include "core/restore/restore.h"
#include "core/restore/turns.h"
#include "core/select/xattr.h"
#include "platform/durable.h"
#include "platform/fd.h"
#include "platform/folders.h"

namespace ferrolune::restore {
namespace fs = std::filesystem;
namespace {

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// The deepest folder that holds both `a` and `b`; `b` when `a` is empty.
fs::path common_folder(const fs::path& a, const fs::path& b) {
  if (a.empty()) return b;
  fs::path common;
  for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end() && *x == *y; ++x, ++y) {
    common /= *x;
  }
  return common;
}

// The system's text of the failure, for the person reading the list.
std::string text_of(const Error& e) {
  std::optional<int> code = os_code(e);
  return code ? system_text(*code) : e.full();
}

// The most one write call hands the system. The kernel caches a write in
// a block of memory as large as the write where it can: for a large write
// on a machine whose memory is fragmented it first compacts memory to find
// one, while it holds the file's lock, so every other thread writing to the
// same file waits. Blocks of this size are found without compacting.
constexpr size_t kWritePiece = 32 * 1024;

// Writes all of `data` at `offset`; the system's error code, or 0.
int write_at(int fd, std::span<const uint8_t> data, uint64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    const size_t piece = std::min(data.size() - done, kWritePiece);
    ssize_t n = ::pwrite(fd, data.data() + done, piece, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // no progress: the device takes nothing more
    done += static_cast<size_t>(n);
  }
  return 0;
}

bool all_zero(std::span<const uint8_t> data) {
  return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; });
}

// Writes `data` at `offset` of a file already sized to its full length,
// leaving out every whole block of `block` bytes that holds only zeros: what
// is never written reads back as zeros and takes no room, so a sparse file
// comes back sparse. The system's error code, or 0.
int write_keeping_holes(int fd, std::span<const uint8_t> data, uint64_t offset, uint64_t block) {
  size_t start = 0;  // the beginning of the run still to write
  for (size_t at = 0; at < data.size();) {
    const size_t len = std::min<uint64_t>(block - (offset + at) % block, data.size() - at);
    if (len == block && all_zero(data.subspan(at, len))) {
      if (int code = write_at(fd, data.subspan(start, at - start), offset + start)) return code;
      start = at + len;
    }
    at += len;
  }
  return write_at(fd, data.subspan(start), offset + start);
}

timespec time_of(int64_t ns) {
  if (ns < 0) ns = 0;
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

Result<void> set_mtime(int fd, int64_t ns, const fs::path& path) {
  const timespec times[2] = {{0, UTIME_OMIT}, time_of(ns)};
  if (::futimens(fd, times) != 0) return fail_errno("futimens", path);
  return {};
}

// Reads the file chunk by chunk and compares the blob ids.
bool file_matches_chunks(const keys::Keys& keys, int fd, const std::vector<tree::ChunkRef>& chunks) {
  Bytes buffer;
  for (const tree::ChunkRef& c : chunks) {
    buffer.resize(c.len);
    Result<size_t> got = platform::read_full(fd, buffer);
    if (!got || *got != c.len) return false;
    if (tree::tree_id(keys, buffer) != c.id) return false;
  }
  return true;
}

// Whether a folder between the destination and the file is a symbolic link;
// folders that cannot be examined are passed over.
bool under_a_link(const fs::path& file, const fs::path& destination) {
  fs::path at = destination;
  for (const fs::path& part : file.parent_path().lexically_relative(destination)) {
    if (part == ".") continue;
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
  }
  return false;
}

Result<bool> already_in_place(control::Control& control, const keys::Keys& keys,
                              const PlannedFile& file, const fs::path& destination) {
  FL_CHECK(control.checkpoint());
  struct stat st {};
  if (::lstat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) != file.size) return false;
  if ((st.st_mode & 07777) != (file.mode & 07777)) return false;
  int64_t mtime = file_time_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (mtime != std::max<int64_t>(file.mtime, 0)) return false;
  if (under_a_link(file.path, destination)) return false;
  platform::Fd fd(::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return false;
  return file_matches_chunks(keys, fd.get(), file.chunks);
}

// Whether nothing is at the destination yet: then no file can be in place
// and no final name can be taken, so the look-ups for either are skipped.
bool fresh_destination(const fs::path& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  return fs::directory_iterator(destination, ec) == fs::directory_iterator() && !ec;
}

// The folders a restore has made or entered, shared by its workers.
class Folders {
 public:
  Folders(const fs::path& destination, bool fresh) : destination_(destination), fresh_(fresh) {}

  Result<void> make(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    if (made_.contains(folder.native())) return {};
    if (made_.empty()) FL_CHECK(make_destination());
    fs::path at = destination_;
    for (const fs::path& part : folder.lexically_relative(destination_)) {
      if (part == ".") continue;
      at /= part;
      if (made_.contains(at.native())) continue;
      FL_CHECK(make_one(at));
      made_.insert(at.native());
    }
    return {};
  }

 private:
  Result<void> make_destination() {
    made_.insert(destination_.native());
    std::error_code ec;
    fs::create_directories(destination_, ec);
    if (ec) return fail(Error::os(ec.value(), "mkdir", destination_));
    if (!fresh_) sweep_leftovers(destination_);
    return {};
  }

  // A folder just made holds no leftovers; one that was there is swept.
  static Result<void> make_one(const fs::path& at) {
    if (::mkdir(at.c_str(), 0777) == 0) return {};
    if (errno != EEXIST) return fail_errno("mkdir", at);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return fail_errno("lstat", at);
    if (S_ISLNK(st.st_mode)) {
      if (::unlink(at.c_str()) != 0) return fail_errno("unlink", at);
      if (::mkdir(at.c_str(), 0777) != 0) return fail_errno("mkdir", at);
      return {};
    }
    if (!S_ISDIR(st.st_mode)) return fail(Error::os(EEXIST, "mkdir", at));
    sweep_leftovers(at);
    return {};
  }

  const fs::path destination_;
  const bool fresh_;
  std::mutex mutex_;
  std::unordered_set<std::string> made_;
};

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
        block_(block_size_at(destination)) {}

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
  std::vector<Id16> group();
  Result<void> create_temporaries();
  platform::Fd open_temporary(const fs::path& folder, fs::path& temporary);
  Result<void> create_temporary(uint32_t number);
  Result<void> load(std::vector<Id16> wanted);
  void write_blob(const Id16& id, const Bytes& content);
  void write_single(uint32_t number, const Bytes& content);
  void write_place(const Place& place, const Bytes& content);
  Result<void> finish_file(uint32_t number, int fd, const fs::path& temporary);
  void end_piece();
  void note_unfinished(uint32_t number);
  Unfinished unfinished();
  Result<void> make_planned_folders(Plan& plan);
  Result<void> make_links(Plan& plan);
  void finish_folders(Plan& plan);
  Result<Outcome> result(Plan& plan);

  static uint64_t block_size_at(const fs::path& destination) {
    struct stat st {};
    for (fs::path at = destination; !at.empty(); at = at.parent_path()) {
      if (::stat(at.c_str(), &st) == 0 && st.st_blksize > 0) return static_cast<uint64_t>(st.st_blksize);
      if (at == at.parent_path()) break;
    }
    return 4096;
  }
  fs::path parent_of(const PlannedFile& file) const {
    return file.path.has_parent_path() ? file.path.parent_path() : destination_;
  }
  void fail_file(uint32_t number, std::string text) {
    std::lock_guard lock(failed_mutex_);
    failed_.emplace(number, std::move(text));
  }
  bool has_failed(uint32_t number) {
    std::lock_guard lock(failed_mutex_);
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
  TemporaryNames names_;
  bool refreshed_ = false;
  std::set<uint32_t> cold_;                      // cold packs the restore needs
  std::map<uint32_t, std::string> thaw_failed_;  // cold packs that can't be had, with why
  uint64_t planned_files_ = 0;
  uint64_t planned_bytes_ = 0;
  uint64_t planned_files_in_pieces_ = 0;
  std::vector<Failure> file_failures_;  // of the pieces done
  Unfinished unfinished_;               // temporaries the pieces done left

  // The piece being written.
  enum State : uint8_t { kSkip, kOnWrite, kCreated };
  Plan* plan_ = nullptr;
  std::vector<uint8_t> in_place_;
  std::vector<uint8_t> state_;
  std::unique_ptr<std::atomic<uint32_t>[]> pending_;  // places not yet written
  std::unique_ptr<Turns[]> turns_;                    // at writing each file
  std::vector<std::string> temporary_;               // names of the temporaries made ahead
  std::mutex failed_mutex_;
  std::map<uint32_t, std::string> failed_;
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
    planned_files_ = planned_bytes_ = 0;
    Plan plan;
    PieceOptions one_by_one{1, [&](Plan& p) -> Result<void> {
                              if (!p.files.empty()) {
                                ++planned_files_;
                                planned_bytes_ += p.files.back().size;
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
      in_place_[i] = FL_TRY(already_in_place(control_, keys, plan_->files[i], destination_));
      return {};
    }));
  }
  uint64_t done = 0;
  uint64_t whole = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!in_place_[i]) continue;
    done += plan_->files[i].size;
    ++whole;
    plan_->files[i].chunks = {};
  }
  progress_.bytes_done.fetch_add(done);
  progress_.files_whole.fetch_add(whole);
  std::erase_if(plan_->places, [&](const Place& p) { return in_place_[p.file] != 0; });
  return {};
}

// The wanted blobs of the piece, grouped by pack; those that can't be had
// fail their files.
std::vector<Id16> Writer::group() {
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
  std::vector<Id16> wanted;
  for (auto& [pack, blobs] : groups) wanted.insert(wanted.end(), blobs.begin(), blobs.end());
  return wanted;
}

// A new temporary file in `folder`, its path in `temporary`; not open, with
// errno set, when it can't be made.
platform::Fd Writer::open_temporary(const fs::path& folder, fs::path& temporary) {
  for (;;) {
    temporary = folder / names_.next();
    platform::Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.ok() || errno != EEXIST) return fd;
    names_.renew();
  }
}

// A file of one place is made when its blob arrives, in one go; an empty
// one at once; a file of several places ahead, sized, so that its blobs can
// land in any order.
Result<void> Writer::create_temporary(uint32_t number) {
  const PlannedFile& file = plan_->files[number];
  if (pending_[number] == 1) {
    state_[number] = kOnWrite;
    return {};
  }
  fs::path temporary;
  platform::Fd fd = open_temporary(parent_of(file), temporary);
  if (!fd.ok()) {
    fail_file(number, fmt::format("restoring {}: {}", file.path.string(), system_text(errno)));
    return {};
  }
  if (pending_[number] == 0) {
    if (Result<void> done = finish_file(number, fd.get(), temporary); !done) {
      fail_file(number, text_of(done.error()));
    }
    return {};
  }
  temporary_[number] = temporary.filename().native();
  state_[number] = kCreated;
  if (::ftruncate(fd.get(), static_cast<off_t>(file.size)) != 0) fail_file(number, system_text(errno));
  return {};
}

Result<void> Writer::create_temporaries() {
  return repo::in_parallel(plan_->files.size(), [&](size_t i) -> Result<void> {
    const auto number = static_cast<uint32_t>(i);
    if (in_place_[number] || has_failed(number)) return {};
    FL_CHECK(control_.checkpoint());
    const PlannedFile& file = plan_->files[number];
    if (Result<void> made = folders_.make(parent_of(file)); !made) {
      fail_file(number, fmt::format("restoring {}: {}", file.path.string(), text_of(made.error())));
      return {};
    }
    return create_temporary(number);
  });
}

void Writer::write_single(uint32_t number, const Bytes& content) {
  const PlannedFile& file = plan_->files[number];
  fs::path temporary;
  platform::Fd fd = open_temporary(parent_of(file), temporary);
  if (!fd.ok()) {
    return fail_file(number, fmt::format("restoring {}: {}", file.path.string(), system_text(errno)));
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(file.size)) != 0) return fail_file(number, system_text(errno));
  if (int code = write_keeping_holes(fd.get(), content, 0, block_)) {
    return fail_file(number, system_text(code));
  }
  progress_.bytes_done.fetch_add(content.size());
  FL_SYNC_POINT("restore.blob_written");
  if (Result<void> done = finish_file(number, fd.get(), temporary); !done) {
    fail_file(number, text_of(done.error()));
  }
}

// Writes one place of a file made ahead; the last place written finishes
// the file through the same handle.
void Writer::write_place(const Place& place, const Bytes& content) {
  const fs::path temporary = parent_of(plan_->files[place.file]) / temporary_[place.file];
  platform::Fd fd(::open(temporary.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.ok()) return fail_file(place.file, system_text(errno));
  int code = 0;
  {
    Turns::Held turn(turns_[place.file]);  // a whole blob a turn
    code = write_keeping_holes(fd.get(), content, place.offset, block_);
  }
  if (code != 0) return fail_file(place.file, system_text(code));
  progress_.bytes_done.fetch_add(content.size());
  FL_SYNC_POINT("restore.blob_written");
  if (pending_[place.file].fetch_sub(1) != 1 || has_failed(place.file)) return;
  if (Result<void> done = finish_file(place.file, fd.get(), temporary); !done) {
    fail_file(place.file, text_of(done.error()));
  }
}

void Writer::write_blob(const Id16& id, const Bytes& content) {
  for (const Place& p : plan_->places_of(id)) {
    if (state_[p.file] == kOnWrite) {
      write_single(p.file, content);
    } else if (state_[p.file] == kCreated) {
      write_place(p, content);
    }
  }
}

Result<void> Writer::load(std::vector<Id16> wanted) {
  if (wanted.empty()) return {};
  repo::Check check = [this] { return control_.checkpoint(); };
  repo::Sink sink = [this](const Id16& id, Bytes& content) { write_blob(id, content); };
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

Result<void> Writer::finish_file(uint32_t number, int fd, const fs::path& temporary) {
  const PlannedFile& file = plan_->files[number];
  xattr::sys::write(temporary, file.xattrs);
  FL_CHECK(set_mtime(fd, file.mtime, temporary));
  if (::fchmod(fd, file.mode & 07777) != 0) return fail_errno("fchmod", temporary);
  struct stat st {};
  // A new name needs no sync; only one that replaces a file does.
  bool replaces = !fresh_ && ::lstat(file.path.c_str(), &st) == 0;
  if (replaces) FL_CHECK(platform::sync_fd(fd, temporary));
  if (::rename(temporary.c_str(), file.path.c_str()) != 0) return fail_errno("rename", file.path);
  if (replaces) (void)platform::sync_folder(file.path.parent_path());  // the data is synced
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
  std::vector<Id16> wanted = group();
  state_.assign(n, kSkip);
  temporary_.assign(n, {});
  pending_ = std::make_unique<std::atomic<uint32_t>[]>(n);
  turns_ = std::make_unique<Turns[]>(n);
  for (const Place& p : plan.places) pending_[p.file].fetch_add(1, std::memory_order_relaxed);
  planned_files_in_pieces_ += n;
  FL_CHECK(create_temporaries());
  FL_CHECK(load(std::move(wanted)));
  end_piece();
  return {};
}

// Folders with nothing planned inside are made here; the others were made
// with their files. Parents before children.
Result<void> Writer::make_planned_folders(Plan& plan) {
  for (auto it = plan.folders.rbegin(); it != plan.folders.rend(); ++it) {
    FL_CHECK(control_.checkpoint());
    if (Result<void> made = folders_.make(it->path); !made) {
      plan.failures.push_back({it->path.string(), text_of(made.error())});
    }
  }
  return {};
}

Result<void> Writer::make_links(Plan& plan) {
  for (const PlannedLink& link : plan.links) {
    FL_CHECK(control_.checkpoint());
    fs::path parent = link.path.has_parent_path() ? link.path.parent_path() : destination_;
    if (Result<void> made = folders_.make(parent); !made) {
      plan.failures.push_back({link.path.string(), text_of(made.error())});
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
      plan.failures.push_back(
          {link.path.string(), fmt::format("restoring {}: {}", link.path.string(), system_text(errno))});
      continue;
    }
    // The link's own time, not its target's; set before the rename, which
    // keeps it. Best effort, as for folders.
    const timespec times[2] = {{0, UTIME_OMIT}, time_of(link.mtime)};
    (void)::utimensat(AT_FDCWD, temporary.c_str(), times, AT_SYMLINK_NOFOLLOW);
    if (::rename(temporary.c_str(), link.path.c_str()) != 0) {
      int code = errno;
      (void)::unlink(temporary.c_str());
      plan.failures.push_back({link.path.string(), system_text(code)});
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
    if (::chmod(folder.path.c_str(), (folder.mode & 07777) | 0700) != 0) {
      plan.failures.push_back({folder.path.string(), system_text(errno)});
    }
  }
}

Result<Outcome> Writer::result(Plan& plan) {
  std::vector<Failure> failures = std::move(plan.failures);
  const uint64_t failed_files = file_failures_.size();
  failures.insert(failures.end(), std::make_move_iterator(file_failures_.begin()),
                  std::make_move_iterator(file_failures_.end()));
  if (failures.empty()) return Done{planned_files_in_pieces_, planned_bytes_, plan.not_whole};
  std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) {
    fs::path pa(a.first), pb(b.first);
    int by_path = pa.compare(pb);
    return by_path != 0 ? by_path < 0 : a.second < b.second;
  });
  return fail(Incomplete{planned_files_in_pieces_ - failed_files, std::move(failures)});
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

TemporaryNames::TemporaryNames() { renew(); }

void TemporaryNames::renew() {
  uint64_t prefix = 0;
  random::fill({reinterpret_cast<uint8_t*>(&prefix), sizeof prefix});
  prefix_ = prefix;
}

std::string TemporaryNames::next() {
  return fmt::format(".{:016x}{:016x}{}", prefix_.load(), counter_.fetch_add(1), kLeftoverSuffix);
}

void sweep_leftovers(const fs::path& folder) {
  for (const std::string& name : platform::names_or_none(folder)) {
    if (!is_leftover_name(name)) continue;
    fs::path entry = folder / name;
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    (void)::unlink(entry.c_str());  // a leftover that stays is swept next time
  }
}

Result<Outcome> restore(repo::Repo& repo, const repo::Snapshot& snapshot,
                        const std::optional<std::string>& path, const fs::path& destination,
                        control::Control& control, RestoreProgress& progress,
                        const CatchUp& catch_up) {
  if (catch_up) {
    Result<void> caught = catch_up([&] { return control.checkpoint(); });
    if (!caught && !caught.error().is<control::Busy>()) return fail(caught.error());
  }
  std::shared_lock hold(repo.work_lock());
  return write_in_pieces(repo, snapshot, path, destination, control, progress, kPieceFiles);
}

Result<Outcome> write_in_pieces(repo::Repo& repo, const repo::Snapshot& snapshot,
                                const std::optional<std::string>& path, const fs::path& destination,
                                control::Control& control, RestoreProgress& progress,
                                size_t piece_files) {
  return Writer(repo, destination, control, progress, piece_files).run(snapshot, path);
}

}  // namespace ferrolune::restore
