// Carrying out a restore plan: folders, temporary files filled from loaded
// blobs, renames into place, links, then the folders' own attributes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <span>

#include "base/error_kinds.h"
#include "base/file_time.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/sync_point.h"
#include "core/select/leftover.h"
#include "core/restore/restore.h"
#include "core/select/xattr.h"
#include "platform/durable.h"
#include "platform/fd.h"
#include "platform/folders.h"

namespace ferrolune::restore {
namespace fs = std::filesystem;
namespace {

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// The system's text of the failure, for the person reading the list.
std::string text_of(const Error& e) {
  std::optional<int> code = os_code(e);
  return code ? system_text(*code) : e.full();
}

// Writes all of `data` at `offset`; the system's error code, or 0.
int write_at(int fd, std::span<const uint8_t> data, uint64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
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

uint64_t block_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_blksize > 0 ? static_cast<uint64_t>(st.st_blksize) : 4096;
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

class Writer {
 public:
  Writer(repo::Repo& repo, Plan& plan, const fs::path& destination, control::Control& control,
         RestoreProgress& progress)
      : repo_(repo),
        plan_(plan),
        destination_(destination),
        control_(control),
        progress_(progress),
        temporary_(plan.files.size()),
        in_place_(plan.files.size(), 0) {}

  Result<Outcome> run();

 private:
  Result<void> test_in_place();
  // Groups the wanted blobs by pack; false while a cold pack is thawing.
  Result<std::optional<Waiting>> group_and_thaw(std::vector<Id16>& wanted);
  Result<void> make_folders(const fs::path& folder);
  Result<void> create_temporaries();
  Result<void> load(std::vector<Id16> wanted);
  void write_blob(const Id16& id, const Bytes& content);
  Result<void> finish_files();
  Result<void> finish_file(uint32_t number);
  Result<void> make_links();
  void finish_folders();
  void fail_file(uint32_t number, std::string text) {
    std::lock_guard lock(failed_mutex_);
    failed_.emplace(number, std::move(text));
  }
  bool has_failed(uint32_t number) {
    std::lock_guard lock(failed_mutex_);
    return failed_.contains(number);
  }
  void fail_files_of(const std::vector<Id16>& blobs, const std::string& text) {
    for (const Id16& id : blobs) {
      for (const Place& p : plan_.places_of(id)) fail_file(p.file, text);
    }
  }
  Result<Outcome> result();

  repo::Repo& repo_;
  Plan& plan_;
  const fs::path destination_;
  control::Control& control_;
  RestoreProgress& progress_;
  std::vector<std::optional<fs::path>> temporary_;
  std::vector<uint8_t> in_place_;
  std::set<fs::path> made_;
  std::mutex failed_mutex_;
  std::map<uint32_t, std::string> failed_;
};

Result<void> Writer::test_in_place() {
  std::mutex first_mutex;
  std::optional<Error> first;
  const keys::Keys& keys = repo_.keys();
  tbb::parallel_for(size_t{0}, plan_.files.size(), [&](size_t i) {
    Result<bool> here = already_in_place(control_, keys, plan_.files[i], destination_);
    if (here) {
      in_place_[i] = *here;
      return;
    }
    std::lock_guard lock(first_mutex);
    if (!first) first = here.error();
  });
  if (first) return fail(*first);
  std::vector<Place> kept;
  for (const Place& p : plan_.places) {
    if (!in_place_[p.file]) kept.push_back(p);
  }
  plan_.places = std::move(kept);
  for (size_t i = 0; i < plan_.files.size(); ++i) {
    if (in_place_[i]) plan_.files[i].chunks = {};
  }
  return {};
}

Result<std::optional<Waiting>> Writer::group_and_thaw(std::vector<Id16>& wanted) {
  std::vector<Id16> ids;
  for (const Place& p : plan_.places) {
    if (ids.empty() || ids.back() != p.id) ids.push_back(p.id);
  }
  const index::Index& index = *repo_.index();
  bool any_missing = std::any_of(ids.begin(), ids.end(), [&](const Id16& id) { return !index.get(id); });
  if (any_missing) (void)repo_.refresh_index();  // what is still missing is reported per file
  std::map<uint32_t, std::vector<Id16>> groups;
  for (const Id16& id : ids) {
    if (std::optional<index::Loc> loc = index.get(id)) {
      groups[loc->pack].push_back(id);
    } else {
      fail_files_of({id}, fmt::format("blob {} is missing", hex::encode(id)));
    }
  }
  Waiting waiting;
  for (auto it = groups.begin(); it != groups.end();) {
    std::optional<index::PackInfo> pack = index.pack(it->first);
    if (!pack || pack->tier != pack::Tier::Cold) {
      ++it;
      continue;
    }
    ++waiting.packs_total;
    Result<store::Thaw> thaw = repo_.store()->thaw(store::pack_key(pack->tier, pack->id));
    if (!thaw) {
      fail_files_of(it->second, thaw.error().full());
      it = groups.erase(it);
      continue;
    }
    waiting.packs_pending += *thaw == store::Thaw::Pending;
    ++it;
  }
  if (waiting.packs_pending > 0) return std::optional<Waiting>(waiting);
  for (auto& [pack, blobs] : groups) wanted.insert(wanted.end(), blobs.begin(), blobs.end());
  return std::optional<Waiting>();
}

Result<void> Writer::make_folders(const fs::path& folder) {
  if (made_.contains(folder)) return {};
  if (!made_.contains(destination_)) {
    made_.insert(destination_);
    std::error_code ec;
    fs::create_directories(destination_, ec);
    if (ec) return fail(Error::os(ec.value(), "mkdir", destination_));
    sweep_leftovers(destination_);
  }
  fs::path at = destination_;
  for (const fs::path& part : folder.lexically_relative(destination_)) {
    if (part == ".") continue;
    at /= part;
    if (made_.contains(at)) continue;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail_errno("lstat", at);
      if (::mkdir(at.c_str(), 0777) != 0) return fail_errno("mkdir", at);
    } else if (S_ISLNK(st.st_mode)) {
      if (::unlink(at.c_str()) != 0) return fail_errno("unlink", at);
      if (::mkdir(at.c_str(), 0777) != 0) return fail_errno("mkdir", at);
    } else if (!S_ISDIR(st.st_mode)) {
      return fail(Error::os(EEXIST, "mkdir", at));
    }
    sweep_leftovers(at);
    made_.insert(at);
  }
  return {};
}

Result<void> Writer::create_temporaries() {
  for (uint32_t i = 0; i < plan_.files.size(); ++i) {
    if (in_place_[i] || has_failed(i)) continue;
    FL_CHECK(control_.checkpoint());
    const PlannedFile& file = plan_.files[i];
    fs::path parent = file.path.has_parent_path() ? file.path.parent_path() : destination_;
    if (Result<void> made = make_folders(parent); !made) {
      fail_file(i, fmt::format("restoring {}: {}", file.path.string(), text_of(made.error())));
      continue;
    }
    platform::Fd fd;
    fs::path temporary;
    while (!fd.ok()) {
      temporary = parent / temporary_name();
      fd = platform::Fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!fd.ok() && errno != EEXIST) break;
    }
    if (!fd.ok()) {
      fail_file(i, fmt::format("restoring {}: {}", file.path.string(), system_text(errno)));
      continue;
    }
    temporary_[i] = temporary;
    if (::ftruncate(fd.get(), static_cast<off_t>(file.size)) != 0) fail_file(i, system_text(errno));
  }
  return {};
}

void Writer::write_blob(const Id16& id, const Bytes& content) {
  for (const Place& p : plan_.places_of(id)) {
    if (!temporary_[p.file]) continue;
    const fs::path& path = *temporary_[p.file];
    platform::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.ok()) {
      fail_file(p.file, system_text(errno));
      continue;
    }
    const int code = write_keeping_holes(fd.get(), content, p.offset, block_size(fd.get()));
    if (code != 0) {
      fail_file(p.file, system_text(code));
      continue;
    }
    progress_.bytes_done.fetch_add(content.size());
    FL_SYNC_POINT("restore.blob_written");
  }
}

Result<void> Writer::load(std::vector<Id16> wanted) {
  if (wanted.empty()) return {};
  repo::Check check = [this] { return control_.checkpoint(); };
  repo::Sink sink = [this](const Id16& id, Bytes content) { write_blob(id, content); };
  std::vector<repo::LoadFailure> first =
      FL_TRY(repo_.group_by_pack(*repo_.index(), wanted, check, sink));
  std::vector<Id16> again;
  for (const repo::LoadFailure& f : first) {
    if (f.fault.kind == repo::ReadFault::Kind::Failed) {
      fail_files_of(f.blobs, f.fault.error.full());
    } else {
      again.insert(again.end(), f.blobs.begin(), f.blobs.end());
    }
  }
  if (again.empty()) return {};
  std::vector<repo::LoadFailure> second = FL_TRY(repo_.load_blobs(again, check, sink));
  for (const repo::LoadFailure& f : second) fail_files_of(f.blobs, f.fault.error.full());
  return {};
}

Result<void> Writer::finish_file(uint32_t number) {
  const PlannedFile& file = plan_.files[number];
  const fs::path& temporary = *temporary_[number];
  xattr::sys::write(temporary, file.xattrs);
  platform::Fd fd(::open(temporary.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.ok()) return fail_errno("open", temporary);
  FL_CHECK(set_mtime(fd.get(), file.mtime, temporary));
  if (::fchmod(fd.get(), file.mode & 07777) != 0) return fail_errno("fchmod", temporary);
  struct stat st {};
  bool replaces = ::lstat(file.path.c_str(), &st) == 0;
  if (replaces) FL_CHECK(platform::sync_fd(fd.get(), temporary));
  if (::rename(temporary.c_str(), file.path.c_str()) != 0) return fail_errno("rename", file.path);
  if (replaces) (void)platform::sync_folder(file.path.parent_path());  // the data is synced
  return {};
}

Result<void> Writer::finish_files() {
  for (uint32_t i = 0; i < plan_.files.size(); ++i) {
    FL_CHECK(control_.checkpoint());
    if (!temporary_[i] || has_failed(i)) continue;
    if (Result<void> done = finish_file(i); !done) {
      fail_file(i, text_of(done.error()));
      continue;
    }
    temporary_[i].reset();
  }
  return {};
}

Result<void> Writer::make_links() {
  for (const PlannedLink& link : plan_.links) {
    FL_CHECK(control_.checkpoint());
    fs::path parent = link.path.has_parent_path() ? link.path.parent_path() : destination_;
    if (Result<void> made = make_folders(parent); !made) {
      plan_.failures.push_back({link.path.string(), text_of(made.error())});
      continue;
    }
    fs::path temporary;
    int made_link = -1;
    while (made_link != 0) {
      temporary = parent / temporary_name();
      made_link = ::symlink(link.target.c_str(), temporary.c_str());
      if (made_link != 0 && errno != EEXIST) break;
    }
    if (made_link != 0) {
      plan_.failures.push_back(
          {link.path.string(), fmt::format("restoring {}: {}", link.path.string(), system_text(errno))});
      continue;
    }
    if (::rename(temporary.c_str(), link.path.c_str()) != 0) {
      int code = errno;
      (void)::unlink(temporary.c_str());
      plan_.failures.push_back({link.path.string(), system_text(code)});
    }
  }
  return {};
}

void Writer::finish_folders() {
  for (const PlannedFolder& folder : plan_.folders) {
    struct stat st {};
    if (::lstat(folder.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    xattr::sys::write(folder.path, folder.xattrs);
    platform::Fd fd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.ok()) (void)set_mtime(fd.get(), folder.mtime, folder.path);  // best effort
    if (::chmod(folder.path.c_str(), (folder.mode & 07777) | 0700) != 0) {
      plan_.failures.push_back({folder.path.string(), system_text(errno)});
    }
  }
}

Result<Outcome> Writer::result() {
  std::vector<Failure> failures = std::move(plan_.failures);
  for (const auto& [number, text] : failed_) {
    failures.push_back({plan_.files[number].path.string(), text});
  }
  uint64_t bytes = 0;
  for (const PlannedFile& f : plan_.files) bytes += f.size;
  if (failures.empty()) return Done{plan_.files.size(), bytes, plan_.not_whole};
  std::sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) {
    fs::path pa(a.first), pb(b.first);
    int by_path = pa.compare(pb);
    return by_path != 0 ? by_path < 0 : a.second < b.second;
  });
  uint64_t restored = plan_.files.size() - failed_.size();
  return fail(Incomplete{restored, std::move(failures)});
}

Result<Outcome> Writer::run() {
  std::sort(plan_.places.begin(), plan_.places.end(),
            [](const Place& a, const Place& b) { return a.id < b.id; });
  FL_CHECK(test_in_place());
  std::vector<Id16> wanted;
  if (std::optional<Waiting> waiting = FL_TRY(group_and_thaw(wanted))) return *waiting;
  uint64_t total = 0, done = 0;
  for (size_t i = 0; i < plan_.files.size(); ++i) {
    total += plan_.files[i].size;
    if (in_place_[i]) done += plan_.files[i].size;
  }
  progress_.bytes_total = total;
  progress_.files = plan_.files.size();
  progress_.bytes_done.fetch_add(done);
  for (auto it = plan_.folders.rbegin(); it != plan_.folders.rend(); ++it) {
    FL_CHECK(control_.checkpoint());
    if (Result<void> made = make_folders(it->path); !made) {
      plan_.failures.push_back({it->path.string(), text_of(made.error())});
    }
  }
  FL_CHECK(create_temporaries());
  FL_CHECK(load(std::move(wanted)));
  FL_CHECK(finish_files());
  FL_CHECK(make_links());
  finish_folders();
  return result();
}

}  // namespace

std::string temporary_name() {
  return "." + random::new_name() + std::string(kLeftoverSuffix);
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

Result<Outcome> write_plan(repo::Repo& repo, Plan plan, const fs::path& destination,
                           control::Control& control, RestoreProgress& progress) {
  return Writer(repo, plan, destination, control, progress).run();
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
  Plan planned = FL_TRY(plan(repo, snapshot, path, destination));
  return write_plan(repo, std::move(planned), destination, control, progress);
}

}  // namespace ferrolune::restore
