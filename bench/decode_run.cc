// The floor of a restore's decoding, for bench/restore_work.py: the files of
// a corpus cut into blobs by the backup's own chunker, each distinct blob
// compressed where the backup would and where it pays, and sealed; then,
// timed alone, what a restore does once for each distinct blob: AES-256-GCM
// open of its record, Zstandard decompression of a compressed one, and the
// keyed BLAKE3 hash of its content checked against its id. Records are
// sealed in batches of 64 MiB and opened batch by batch, so they come from
// memory rather than the cache, as a restore's packs do. Every buffer is
// made once per thread and kept: nothing is cleared or mapped afresh in the
// timed part, so what a restore spends beyond this is not decoding.
//   decode_run CORPUS [THREADS]
// prints one line: "decode alone: B blobs for P places, C MiB, S MiB
// stored, cpu X s, T threads", the cpu seconds those of the timed part
// alone, summed over the threads.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bench/raw_aes_gcm.h"
#include "core/backup/chunker.h"
#include "core/crypto/blake3.h"
#include "core/pack/zstd_codec.h"
#include "core/select/reasons.h"

using namespace ferrolune;
namespace fs = std::filesystem;

namespace {

constexpr size_t kBatch = size_t{64} << 20;

double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One sealed record in a batch.
struct Record {
  Id16 id;
  size_t at, stored, size;
  bool compressed;
  std::array<uint8_t, 16> tag;
};

// What all threads share: the files, the ids already claimed (a restore
// decodes a blob once, whatever number of places it fills) and the totals.
struct Shared {
  const keys::Keys keys = keys::Keys::generate();
  const std::unique_ptr<keys::GearTable> gear = keys.gear_table();
  std::vector<fs::path> files;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::set<Id16> claimed;
  uint64_t blobs = 0, places = 0, content = 0, stored = 0;
  double cpu = 0;
  bool bad = false;

  bool claim(const Id16& id) {
    std::lock_guard lock(mutex);
    ++places;
    return claimed.insert(id).second;
  }
};

class Worker {
 public:
  explicit Worker(Shared& shared) : shared_(shared) {}
  ~Worker() { ZSTD_freeDCtx(dctx_); }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void run() {
    for (size_t i; (i = shared_.next++) < shared_.files.size();) {
      if (!cut(shared_.files[i])) shared_.bad = true;
    }
    decode();
    std::lock_guard lock(shared_.mutex);
    shared_.blobs += blobs_, shared_.content += content_, shared_.stored += stored_;
    shared_.cpu += cpu_;
    if (bad_) shared_.bad = true;
  }

 private:
  bool cut(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool compress = excludes::worth_compressing(file);
    auto read = [fd](uint8_t* to, size_t max) -> Result<size_t> {
      const ssize_t n = ::read(fd, to, max);
      if (n < 0) return fail("read failed");
      return static_cast<size_t>(n);
    };
    Result<void> done = backup::chunker::split(chunk_buffer_, *shared_.gear, read,
                                               [&](ByteView chunk) -> Result<void> {
                                                 seal(chunk, compress);
                                                 return {};
                                               });
    ::close(fd);
    return static_cast<bool>(done);
  }

  void seal(ByteView chunk, bool compress) {
    const blake3::Digest digest = blake3::keyed_hash(shared_.keys.blob_id_key(), chunk);
    Record r{};
    std::copy_n(digest.begin(), r.id.size(), r.id.begin());
    if (!shared_.claim(r.id)) return;
    const std::optional<Bytes> frame = pack::maybe_compress(chunk, compress);
    const ByteView payload = frame ? ByteView(*frame) : chunk;
    if (used_ + payload.size() > batch_.size()) decode();
    r.at = used_, r.stored = payload.size(), r.size = chunk.size(), r.compressed = !!frame;
    r.tag = aes_.seal(payload, batch_.data() + used_);
    used_ += payload.size();
    records_.push_back(r);
  }

  // The timed part: every record of the batch opened, decoded and checked.
  void decode() {
    const double start = thread_cpu();
    for (const Record& r : records_) {
      uint8_t* opened = r.compressed ? spare_.data() : content_buffer_.data();
      if (!aes_.open(ByteView(batch_).subspan(r.at, r.stored), r.tag, opened)) bad_ = true;
      if (r.compressed && ZSTD_decompressDCtx(dctx_, content_buffer_.data(), r.size, opened,
                                              r.stored) != r.size) {
        bad_ = true;
      }
      const blake3::Digest digest = blake3::keyed_hash(
          shared_.keys.blob_id_key(), ByteView(content_buffer_).first(r.size));
      if (!std::equal(r.id.begin(), r.id.end(), digest.begin())) bad_ = true;
      ++blobs_, content_ += r.size, stored_ += r.stored;
    }
    cpu_ += thread_cpu() - start;
    records_.clear();
    used_ = 0;
  }

  Shared& shared_;
  RawAesGcm aes_;
  ZSTD_DCtx* dctx_ = ZSTD_createDCtx();
  Bytes chunk_buffer_ = Bytes(backup::chunker::kBuffer);
  Bytes batch_ = Bytes(kBatch);
  Bytes spare_ = Bytes(backup::chunker::kMax);
  Bytes content_buffer_ = Bytes(backup::chunker::kMax);
  std::vector<Record> records_;
  size_t used_ = 0;
  uint64_t blobs_ = 0, content_ = 0, stored_ = 0;
  double cpu_ = 0;
  bool bad_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_run CORPUS [THREADS]\n");
    return 2;
  }
  Shared shared;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(argv[1])) {
    if (e.is_regular_file() && !e.is_symlink()) shared.files.push_back(e.path());
  }
  const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2]))
                                    : std::max(1u, std::thread::hardware_concurrency());
  {
    std::vector<std::jthread> running;
    for (unsigned t = 0; t < threads; ++t) {
      running.emplace_back([&shared] { Worker(shared).run(); });
    }
  }
  if (shared.bad) {
    std::fprintf(stderr, "decode_run: a file did not read or a blob did not decode\n");
    return 1;
  }
  const double mib = 1 << 20;
  std::printf(
      "decode alone: %llu blobs for %llu places, %.0f MiB, %.0f MiB stored, cpu %.3f s, "
      "%u threads\n",
      static_cast<unsigned long long>(shared.blobs), static_cast<unsigned long long>(shared.places),
      static_cast<double>(shared.content) / mib, static_cast<double>(shared.stored) / mib,
      shared.cpu, threads);
  return 0;
}
