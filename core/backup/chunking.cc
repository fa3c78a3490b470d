// Reading files into chunks and storing each blob once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "base/error_kinds.h"
#include "base/sync_point.h"
#include "core/backup/chunker.h"
#include "core/backup/run.h"
#include "core/pack/zstd_codec.h"
#include "core/select/reasons.h"
#include "platform/fd.h"

namespace ferrolune::backup {
namespace {

// Reads the file for chunking while keeping the reads out of the page cache:
// a pass reads every new file once, and the cache should keep what the
// person is working with. The pages read are let go of once at the end, and
// every 64 MiB on the way through a large file so that it never fills the
// cache, rather than with a call after every read. It stops at `limit`
// bytes, the size the file had when it was opened, once the file is seen
// to be larger: what it reads is then that file's first part even while
// something appends to it. What it read counts in `bytes_read`, and in
// `bytes_reading` until it ends, when the file's entry takes over; a read
// that only compares (`counted` false) counts in neither.
class FileReader {
 public:
  FileReader(int fd, const std::filesystem::path& path, Progress& progress, uint64_t limit,
             bool counted = true)
      : fd_(fd), path_(path), progress_(progress), limit_(limit), counted_(counted) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() {
    let_go();
    if (counted_) progress_.take_back(progress_.bytes_reading, offset_);
  }

  Result<size_t> operator()(uint8_t* into, size_t max) {
    if (offset_ < limit_) max = static_cast<size_t>(std::min<uint64_t>(max, limit_ - offset_));
    ssize_t n;
    do {
      n = ::read(fd_, into, max);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail_errno("read", path_);
    // Past the limit: the read that would have met the end of the file
    // found more. A file that grew stops at the limit and its byte is
    // dropped; one whose size says less than it holds (a file system that
    // doesn't know the size beforehand) is read as it comes, as before.
    if (n > 0 && offset_ >= limit_) {
      struct stat st;
      if (::fstat(fd_, &st) != 0) return fail_errno("fstat", path_);
      if (static_cast<uint64_t>(st.st_size) > limit_) return size_t{0};
      limit_ = UINT64_MAX;
    }
    if (n > 0) {
      offset_ += static_cast<uint64_t>(n);
      if (counted_) {
        progress_.add(progress_.bytes_read, static_cast<uint64_t>(n));
        progress_.add(progress_.bytes_reading, static_cast<uint64_t>(n));
      }
      if (offset_ - advised_ >= kLetGoEvery) let_go();
      FL_SYNC_POINT("chunking.read");
    }
    return static_cast<size_t>(n);
  }

 private:
  static constexpr uint64_t kLetGoEvery = 64ull << 20;

  void let_go() {
    if (offset_ == advised_) return;
    (void)::posix_fadvise(fd_, static_cast<off_t>(advised_),
                          static_cast<off_t>(offset_ - advised_), POSIX_FADV_DONTNEED);
    advised_ = offset_;
  }

  int fd_;
  const std::filesystem::path& path_;
  Progress& progress_;
  uint64_t limit_;
  const bool counted_;
  uint64_t offset_ = 0;
  uint64_t advised_ = 0;
};

// A file this large has several chunks, enough to share among workers.
constexpr uint64_t kSpreadFrom = chunker::kMax;

// The new chunks of one large file handed to other workers to compress and
// seal: at most `cap` at once, each in its own copy (the window moves on),
// and the failure of the earliest in file order.
class Handed {
 public:
  Handed(size_t cap, pack::PackBuffers& copies) : cap_(cap), copies_(copies) {}
  Handed(const Handed&) = delete;
  Handed& operator=(const Handed&) = delete;
  ~Handed() { group_.wait(); }

  bool has_room() const { return in_flight_.load(std::memory_order_acquire) < cap_; }
  bool failed() const { return failed_.load(std::memory_order_acquire); }

  // Runs `store(ByteView)` on a copy of `bytes` on whichever worker is free.
  template <class Store>
  void hand(size_t index, ByteView bytes, Store store) {
    auto copy = std::make_shared<Bytes>(copies_.take());
    copy->assign(bytes.begin(), bytes.end());
    in_flight_.fetch_add(1, std::memory_order_acq_rel);
    group_.run([this, index, copy, store] {
      Result<void> done = store(ByteView(*copy));
      if (!done) note_failure(index, std::move(done.error()));
      copies_.give_back(std::move(*copy));
      in_flight_.fetch_sub(1, std::memory_order_acq_rel);
    });
  }

  // Waits for every chunk handed out; the earliest failure among them.
  std::optional<Error> wait() {
    group_.wait();
    return first_.update([](auto& first) -> std::optional<Error> {
      if (!first) return std::nullopt;
      return std::move(first->second);
    });
  }

 private:
  void note_failure(size_t index, Error error) {
    first_.update([&](auto& first) {
      if (!first || index < first->first) first.emplace(index, std::move(error));
    });
    failed_.store(true, std::memory_order_release);
  }

  const size_t cap_;
  pack::PackBuffers& copies_;
  tbb::task_group group_;
  std::atomic<size_t> in_flight_{0};
  std::atomic<bool> failed_{false};
  Locked<std::optional<std::pair<size_t, Error>>> first_;
};

Id16 blob_id(const keys::Keys& keys, ByteView bytes) {
  // Chunks and trees are named by the same keyed hash.
  return tree::tree_id(keys, bytes);
}

// The earlier version's last chunk, and the index of the read's chunk that
// must begin with its bytes.
struct EarlierEnd {
  size_t at = 0;
  tree::ChunkRef chunk;
};

// Where the version the backup holds of the file that was read would end in
// that read, when the read begins with it: the same file, its chunks but
// the last the read's first ones in order, and room in the read's next
// chunk for the last one's bytes. Only the file's content cuts chunks, so
// an earlier end cut there is the same chunk now, or the start of a longer
// one. None otherwise, and for an empty version, which tells nothing of
// how the file is written.
std::optional<EarlierEnd> earlier_end(const FileRead& read, const tree::Node* earlier) {
  if (!earlier || earlier->file_id != read.opened.file_id) return std::nullopt;
  const tree::File* file = std::get_if<tree::File>(&earlier->kind);
  if (!file || file->chunks.empty() || file->chunks.size() > read.chunks.size()) {
    return std::nullopt;
  }
  const size_t last = file->chunks.size() - 1;
  if (!std::equal(file->chunks.begin(), file->chunks.begin() + static_cast<ptrdiff_t>(last),
                  read.chunks.begin())) {
    return std::nullopt;
  }
  if (read.chunks[last].len < file->chunks[last].len) return std::nullopt;
  return EarlierEnd{last, file->chunks[last]};
}

}  // namespace

PackSlot& Run::slot_for(const listing::Stat& expected) {
  if (!config.cold_tier || expected.size < config.cold_min_size) return hot;
  // A modification time far in the past (a damaged or made-up one) would
  // overflow the subtraction; such a file is as old as a file can be.
  int64_t age;
  if (__builtin_sub_overflow(static_cast<int64_t>(setup_.start_ns), expected.mtime_ns, &age)) {
    age = expected.mtime_ns < 0 ? INT64_MAX : INT64_MIN;
  }
  const int64_t cold_age = std::chrono::nanoseconds(config.cold_age).count();
  return age > cold_age ? cold : hot;
}

Result<FileRead> Run::read_file(const std::filesystem::path& open_path,
                                const std::filesystem::path& name_path,
                                const listing::Stat& expected) {
  platform::Fd fd(::open(open_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail_errno("open", open_path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno("fstat", open_path);
  FileRead out;
  out.opened = listing::from_stat(st);
  // Read-ahead only helps a file that takes more than one read.
  if (out.opened.size > chunker::kBuffer) {
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  FL_CHECK(chunk_from(fd.get(), open_path, slot_for(expected),
                      excludes::worth_compressing(name_path), out, out.opened.size));
  FL_SYNC_POINT("chunking.read_done");
  if (::fstat(fd.get(), &st) != 0) return fail_errno("fstat", open_path);
  const listing::Stat now = listing::from_stat(st);
  out.whole = same_state(now, expected);
  if (out.whole) return out;
  uint64_t read = 0;
  for (const tree::ChunkRef& c : out.chunks) read += c.len;
  out.grew = now.file_id == out.opened.file_id && now.device == out.opened.device &&
             now.size > out.opened.size && read == out.opened.size;
  return out;
}

Result<bool> Run::only_grew(const std::filesystem::path& path, const FileRead& read,
                            const tree::Node* earlier) {
  if (!read.grew) return false;
  const std::optional<EarlierEnd> end = earlier_end(read, earlier);
  if (!end) return false;
  const listing::Stat& opened = read.opened;
  const std::vector<tree::ChunkRef>& chunks = read.chunks;
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return fail_errno("open", path);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno("fstat", path);
  const listing::Stat now = listing::from_stat(st);
  if (now.file_id != opened.file_id || now.device != opened.device || now.size < opened.size) {
    return false;
  }
  // Only the chunks' ids are needed, so nothing is stored; the first that
  // differs ends the read. Where the earlier version ended, its last
  // chunk's bytes must be there too.
  FileReader reader(fd.get(), path, progress, opened.size, false);
  const ChunkBuffers::Held window = windows_.take();
  const keys::Keys& keys = repo.keys();
  size_t at = 0;
  bool same = true;
  Result<void> compared = chunker::split(
      window.span(), repo.gear_table(), reader, [&](ByteView chunk) -> Result<void> {
        const Id16 id = blob_id(keys, chunk);
        same = at < chunks.size() && chunks[at].len == chunk.size() && chunks[at].id == id;
        if (same && at == end->at) {
          const size_t len = end->chunk.len;
          same = (len == chunk.size() ? id : blob_id(keys, chunk.first(len))) == end->chunk.id;
        }
        if (!same) return fail("the first part differs");
        ++at;
        FL_CHECK(control.checkpoint());
        keep_lease();
        return {};
      });
  if (!same) return false;
  if (!compared) return std::unexpected(std::move(compared.error()));
  return at == chunks.size();
}

Result<void> Run::after_chunk(const Id16& id, size_t len, bool fresh, FileRead& into) {
  const tree::ChunkRef chunk{id, static_cast<uint32_t>(len)};
  into.chunks.push_back(chunk);
  if (fresh) into.fresh.push_back(chunk);
  if (failed()) return fail("upload failed");
  FL_CHECK(control.checkpoint());
  keep_lease();
  return {};
}

Result<void> Run::chunk_from(int fd, const std::filesystem::path& path, PackSlot& slot,
                             bool compress, FileRead& into, uint64_t size) {
  FileReader reader(fd, path, progress, size);
  const ChunkBuffers::Held window = windows_.take();
  if (size > kSpreadFrom && config.worker_count() > 1) {
    return chunk_spread(window.span(), reader, slot, compress, into);
  }
  const keys::Keys& keys = repo.keys();
  return chunker::split(
      window.span(), repo.gear_table(), reader, [&](ByteView chunk) -> Result<void> {
        const Id16 id = blob_id(keys, chunk);
        const bool fresh = claim(id);
        if (fresh) FL_CHECK(store_claimed(slot, id, pack::BlobKind::Data, chunk, compress));
        return after_chunk(id, chunk.size(), fresh, into);
      });
}

// The cutting, hashing and looking up stay on this thread (they are quick,
// and each cut depends on the last), so a chunk stored before costs no copy
// and keeps no other worker busy; only new chunks go out to be compressed
// and sealed by any free worker, so one large file no longer holds the pass
// to one core. When as many as the cap are out already, this thread stores
// the chunk itself rather than wait. References and the checks after each
// chunk stay in file order; a failure is reported as the plain loop would
// meet it first: a handed-out chunk's before anything that came after it.
//
// The wait runs isolated: this thread then takes up only its own chunks,
// never another file, which would want a window of its own.
template <class Read>
Result<void> Run::chunk_spread(std::span<uint8_t> window, Read& read, PackSlot& slot,
                               bool compress, FileRead& into) {
  // A chunk out for every worker, shared out among the large files read at
  // once so that their copies stay few; past that this thread stores.
  const size_t workers = config.worker_count();
  const size_t others = spreading_.fetch_add(1);
  const size_t cap = std::max<size_t>(2, workers / (others + 1));
  std::optional<Error> failure = tbb::this_task_arena::isolate([&] {
    const keys::Keys& keys = repo.keys();
    chunker::Stream<Read> stream(window, repo.gear_table(), read);
    Handed handed(cap, pieces_);
    auto store = [&](const Id16& id) {
      return [this, &slot, id, compress](ByteView bytes) {
        return store_claimed(slot, id, pack::BlobKind::Data, bytes, compress);
      };
    };
    std::optional<Error> own;
    for (size_t index = 0; !own && !handed.failed(); ++index) {
      Result<ByteView> next = stream.next();
      if (!next) {
        own = std::move(next.error());
        break;
      }
      if (next->empty()) break;
      const Id16 id = blob_id(keys, *next);
      Result<void> done;
      const bool fresh = claim(id);
      if (fresh) {
        if (handed.has_room()) {
          handed.hand(index, *next, store(id));
        } else {
          done = store(id)(*next);
        }
      }
      if (done) done = after_chunk(id, next->size(), fresh, into);
      if (!done) own = std::move(done.error());
    }
    std::optional<Error> theirs = handed.wait();
    return theirs ? std::move(theirs) : std::move(own);
  });
  spreading_.fetch_sub(1);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

bool Run::stored_already(const Id16& id) const {
  std::optional<index::Loc> loc = repo.index()->get(id);
  if (!loc) return false;
  return setup_.missing_packs.empty() || !setup_.missing_packs.contains(loc->pack);
}

bool Run::claim(const Id16& id) {
  if (stored_already(id)) return false;
  InFlightShard& shard = shard_of(id);
  MutexLock lock(shard.mutex);
  return shard.ids.insert(id).second;
}

Result<void> Run::add_chunk(PackSlot& slot, const Id16& id, pack::BlobKind kind, ByteView bytes,
                            bool compress) {
  if (!claim(id)) return {};
  return store_claimed(slot, id, kind, bytes, compress);
}

Result<void> Run::store_claimed(PackSlot& slot, const Id16& id, pack::BlobKind kind,
                                ByteView bytes, bool compress) {
  progress.add(progress.bytes_new, bytes.size());
  // The frame lies in this thread's scratch room until the builder copies it.
  const std::optional<ByteView> frame = pack::maybe_compress_to_scratch(bytes, compress);

  MutexLock lock(slot.mutex);
  if (!slot.builder) slot.builder.emplace(repo.keys(), slot.tier, slot.target, buffers_.take());
  FL_CHECK(slot.builder->add_prepared(id, kind, bytes, frame));
  if (slot.builder->size() < slot.target) return {};
  pack::FinishedPack done = std::move(*slot.builder).finish();
  slot.builder.reset();
  if (!queue_.send(std::move(done))) return fail("upload queue closed");
  return {};
}

Result<void> Run::finish_slot(PackSlot& slot) {
  MutexLock lock(slot.mutex);
  if (!slot.builder) return {};
  std::optional<pack::PackBuilder> builder = std::exchange(slot.builder, std::nullopt);
  pack::FinishedPack done = std::move(*builder).finish();
  if (done.entries.empty()) return {};
  if (!queue_.send(std::move(done))) return fail("upload queue closed");
  return {};
}

std::shared_ptr<consistent::View> Run::take_view() {
  std::call_once(view_once_, [this] {
    if (config.view) {
      view_ = config.view;
    } else if (consistent::can_take(repo.state_folder())) {
      Result<std::shared_ptr<consistent::View>> taken =
          consistent::View::take(repo.state_folder());
      if (taken) {
        view_ = std::move(*taken);
      } else if (!taken.error().has<consistent::TooSlow>()) {
        progress.snapshot_failed.store(true);
      }
    }
    if (view_) progress.hold_view(view_);
  });
  return view_;
}

}  // namespace ferrolune::backup
