// Reading files into chunks and storing each blob once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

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
// person is working with.
class FileReader {
 public:
  FileReader(int fd, const std::filesystem::path& path, Progress& progress)
      : fd_(fd), path_(path), progress_(progress) {}

  Result<size_t> operator()(uint8_t* into, size_t max) {
    ssize_t n;
    do {
      n = ::read(fd_, into, max);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail_errno("read", path_);
    if (n > 0) {
      (void)::posix_fadvise(fd_, static_cast<off_t>(offset_), n, POSIX_FADV_DONTNEED);
      offset_ += static_cast<uint64_t>(n);
      progress_.add(progress_.bytes_read, static_cast<uint64_t>(n));
    }
    return static_cast<size_t>(n);
  }

 private:
  int fd_;
  const std::filesystem::path& path_;
  Progress& progress_;
  uint64_t offset_ = 0;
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
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  FileRead out;
  FL_CHECK(chunk_from(fd.get(), open_path, slot_for(expected),
                      excludes::worth_compressing(name_path), out.chunks));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno("fstat", open_path);
  const listing::Stat now = listing::from_stat(st);
  out.whole = now.size == expected.size && now.mtime_ns == expected.mtime_ns &&
              now.ctime_ns == expected.ctime_ns;
  return out;
}

Result<void> Run::chunk_file(int fd, PackSlot& slot, bool compress,
                             std::vector<tree::ChunkRef>& chunks) {
  return chunk_from(fd, {}, slot, compress, chunks);
}

Result<void> Run::chunk_from(int fd, const std::filesystem::path& path, PackSlot& slot,
                             bool compress, std::vector<tree::ChunkRef>& chunks) {
  const keys::Keys& keys = repo.keys();
  return chunker::split(chunk_buffer(), repo.gear_table(), FileReader(fd, path, progress),
                        [&](ByteView chunk) -> Result<void> {
                          const Id16 id = blob_id(keys, chunk);
                          FL_CHECK(add_chunk(slot, id, pack::BlobKind::Data, chunk, compress));
                          chunks.push_back({id, static_cast<uint32_t>(chunk.size())});
                          if (failed()) return fail("upload failed");
                          FL_CHECK(control.checkpoint());
                          keep_lease();
                          return {};
                        });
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
