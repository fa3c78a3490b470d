// Reading files into chunks and storing each blob once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include <oneapi/tbb/parallel_pipeline.h>

#include "base/error_kinds.h"
#include "core/backup/chunker.h"
#include "core/backup/run.h"
#include "core/pack/zstd_codec.h"
#include "core/select/reasons.h"
#include "platform/fd.h"

namespace ferrolune::backup {
namespace {

// One per thread, made on its first file and kept: chunking never allocates.
std::span<uint8_t> chunk_buffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer =
      std::make_unique<uint8_t[]>(chunker::kBuffer);
  return {buffer.get(), chunker::kBuffer};
}

// Reads the file for chunking while keeping the reads out of the page cache:
// a pass reads every new file once, and the cache should keep what the
// person is working with. The pages read are let go of once at the end, and
// every 64 MiB on the way through a large file so that it never fills the
// cache, rather than with a call after every read.
class FileReader {
 public:
  FileReader(int fd, const std::filesystem::path& path, Progress& progress)
      : fd_(fd), path_(path), progress_(progress) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() { let_go(); }

  Result<size_t> operator()(uint8_t* into, size_t max) {
    ssize_t n;
    do {
      n = ::read(fd_, into, max);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail_errno("read", path_);
    if (n > 0) {
      offset_ += static_cast<uint64_t>(n);
      progress_.add(progress_.bytes_read, static_cast<uint64_t>(n));
      if (offset_ - advised_ >= kLetGoEvery) let_go();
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
  uint64_t offset_ = 0;
  uint64_t advised_ = 0;
};

// A file this large has several chunks, enough to share among workers.
constexpr uint64_t kSpreadFrom = chunker::kMax;

// One chunk on its way through the spread: its own copy of the bytes (the
// window moves on), its id and how storing it went.
struct Piece {
  Bytes bytes;
  Id16 id{};
  Result<void> stored;
};

Id16 blob_id(const keys::Keys& keys, ByteView bytes) {
  // Chunks and trees are named by the same keyed hash.
  return tree::tree_id(keys, bytes);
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
  // Read-ahead only helps a file that takes more than one read.
  if (expected.size > chunker::kBuffer) {
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  FileRead out;
  FL_CHECK(chunk_from(fd.get(), open_path, slot_for(expected),
                      excludes::worth_compressing(name_path), out.chunks, expected.size));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno("fstat", open_path);
  const listing::Stat now = listing::from_stat(st);
  out.whole = now.size == expected.size && now.mtime_ns == expected.mtime_ns &&
              now.ctime_ns == expected.ctime_ns;
  return out;
}

Result<void> Run::chunk_file(int fd, PackSlot& slot, bool compress,
                             std::vector<tree::ChunkRef>& chunks) {
  return chunk_from(fd, {}, slot, compress, chunks, 0);
}

Result<void> Run::after_chunk(const Id16& id, size_t len, std::vector<tree::ChunkRef>& chunks) {
  chunks.push_back({id, static_cast<uint32_t>(len)});
  if (failed()) return fail("upload failed");
  FL_CHECK(control.checkpoint());
  keep_lease();
  return {};
}

Result<void> Run::chunk_from(int fd, const std::filesystem::path& path, PackSlot& slot,
                             bool compress, std::vector<tree::ChunkRef>& chunks, uint64_t size) {
  FileReader reader(fd, path, progress);
  if (size > kSpreadFrom && config.worker_count() > 1) {
    return chunk_spread(reader, slot, compress, chunks);
  }
  const keys::Keys& keys = repo.keys();
  return chunker::split(chunk_buffer(), repo.gear_table(), reader,
                        [&](ByteView chunk) -> Result<void> {
                          const Id16 id = blob_id(keys, chunk);
                          FL_CHECK(add_chunk(slot, id, pack::BlobKind::Data, chunk, compress));
                          return after_chunk(id, chunk.size(), chunks);
                        });
}

// The cutting stays on one thread at a time (it is quick, and each cut
// depends on the last); hashing, compressing and sealing, the slow part,
// run on any free worker, so one large file no longer holds the pass to one
// core. Chunks still reach the file's list, and the checks after each, in
// file order. A thread waiting here may take up other work of the pass, so
// the window is the spread's own, never the thread's chunk buffer.
template <class Read>
Result<void> Run::chunk_spread(Read& read, PackSlot& slot, bool compress,
                               std::vector<tree::ChunkRef>& chunks) {
  const keys::Keys& keys = repo.keys();
  Bytes window = windows_.take();
  window.resize(chunker::kBuffer);
  chunker::Stream<Read> stream(window, repo.gear_table(), read);
  // Enough chunks in the air to keep every worker busy, shared out among
  // the large files read at once so that their copies stay few.
  const size_t workers = config.worker_count();
  const size_t others = spreading_.fetch_add(1);
  const size_t tokens = std::max<size_t>(2, 2 * workers / (others + 1));
  std::optional<Error> read_failure, failure;
  std::atomic<bool> stop{false};
  tbb::parallel_pipeline(
      tokens,
      tbb::make_filter<void, Piece*>(
          tbb::filter_mode::serial_in_order,
          [&](tbb::flow_control& flow) -> Piece* {
            Result<ByteView> next = stop.load() ? ByteView() : stream.next();
            if (!next) read_failure = std::move(next.error());
            if (!next || next->empty()) {
              flow.stop();
              return nullptr;
            }
            auto piece = std::make_unique<Piece>();
            piece->bytes = pieces_.take();
            piece->bytes.assign(next->begin(), next->end());
            return piece.release();
          }) &
          tbb::make_filter<Piece*, Piece*>(
              tbb::filter_mode::parallel,
              [&](Piece* piece) {
                if (stop.load()) return piece;
                piece->id = blob_id(keys, piece->bytes);
                piece->stored = add_chunk(slot, piece->id, pack::BlobKind::Data, piece->bytes,
                                          compress);
                return piece;
              }) &
          tbb::make_filter<Piece*, void>(tbb::filter_mode::serial_in_order, [&](Piece* p) {
            std::unique_ptr<Piece> piece(p);
            if (!failure) {
              Result<void> done = piece->stored;
              if (done) done = after_chunk(piece->id, piece->bytes.size(), chunks);
              if (!done) {
                failure = std::move(done.error());
                stop.store(true);
              }
            }
            pieces_.give_back(std::move(piece->bytes));
          }));
  spreading_.fetch_sub(1);
  windows_.give_back(std::move(window));
  // A chunk that failed before the read did is what the plain loop would
  // have met first.
  if (failure) return std::unexpected(std::move(*failure));
  if (read_failure) return std::unexpected(std::move(*read_failure));
  return {};
}

bool Run::stored_already(const Id16& id) const {
  std::optional<index::Loc> loc = repo.index()->get(id);
  if (!loc) return false;
  return setup_.missing_packs.empty() || !setup_.missing_packs.contains(loc->pack);
}

Result<void> Run::add_chunk(PackSlot& slot, const Id16& id, pack::BlobKind kind, ByteView bytes,
                            bool compress) {
  if (stored_already(id)) return {};
  {
    InFlightShard& shard = shard_of(id);
    MutexLock lock(shard.mutex);
    if (!shard.ids.insert(id).second) return {};
  }
  progress.add(progress.bytes_new, bytes.size());
  std::optional<Bytes> compressed = pack::maybe_compress(bytes, compress);

  MutexLock lock(slot.mutex);
  if (!slot.builder) slot.builder.emplace(repo.keys(), slot.tier, slot.target, buffers_.take());
  std::optional<ByteView> frame;
  if (compressed) frame = ByteView(*compressed);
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
