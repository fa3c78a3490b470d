// Filling a restore's files: the piece's blobs grouped by pack and loaded,
// temporaries made ahead, each blob written where its files take it, and
// every file finished and renamed into place once whole.
#include "core/restore/writer_internal.h"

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

}  // namespace ferrolune::restore
