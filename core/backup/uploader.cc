// The uploader threads: finished packs into storage, their places into
// index segments.
#include <cerrno>
#include <chrono>
#include <exception>

#include "base/error_kinds.h"
#include "core/backup/run.h"
#include "core/store/store.h"
#include "platform/qos.h"

namespace ferrolune::backup {
namespace {

// A segment per this many packs, or sooner once its packs hold this many
// blobs, so that no segment grows large and other computers learn of new
// packs while the pass goes on.
constexpr size_t kSegmentPacks = 64;
constexpr size_t kSegmentEntries = 65'536;
// Failures that may pass are tried again after 0.5, 1, 2, 4 and 8 s.
constexpr uint32_t kRetries = 5;

bool refused_cold(const Error& e, pack::Tier tier) {
  const store::Refused* refused = store::find_refused(e);
  return tier == pack::Tier::Cold && refused && refused->status == 422;
}

}  // namespace

void note_free_space(repo::Repo& repo, uint64_t free) {
  const bool low = free < kLowSpace;
  if (repo.swap_low_space(low) == low) return;
  repo.index()->set_low_space(low);
  if (low) repo.cap_cache();
}

Run::Run(repo::Repo& repo_, const BackupConfig& config_, control::Control& control_,
         Progress& progress_, Uploads::Sender queue, RunSetup setup)
    : repo(repo_),
      config(config_),
      control(control_),
      progress(progress_),
      hot(pack::Tier::Hot, config_.hot_pack_size),
      cold(pack::Tier::Cold, config_.cold_pack_size),
      queue_(std::move(queue)),
      setup_(std::move(setup)),
      // Enough for the three slots, the packs the uploaders hold and the one
      // waiting between them.
      buffers_(config_.uploader_count() + 4),
      windows_(config_.worker_count()),
      pieces_(config_.worker_count()) {}

void Run::upload_failed(Error error) {
  error_.set(std::move(error));
  upload_failed_.store(true, std::memory_order_release);
}

std::optional<Error> Run::take_error() {
  return error_.update(
      [](std::optional<Error>& error) { return std::exchange(error, std::nullopt); });
}

std::vector<index::SegmentPack> Run::take_batch() {
  return batch_.update([](Batch& batch) {
    batch.entries = 0;
    return std::exchange(batch.packs, {});
  });
}

std::optional<std::vector<index::SegmentPack>> Run::add_to_batch(index::SegmentPack record) {
  return batch_.update([&](Batch& batch) -> std::optional<std::vector<index::SegmentPack>> {
    batch.entries += record.entries.size();
    batch.packs.push_back(std::move(record));
    if (batch.packs.size() < kSegmentPacks && batch.entries < kSegmentEntries) {
      return std::nullopt;
    }
    batch.entries = 0;
    return std::exchange(batch.packs, {});
  });
}

Result<void> Run::flush_segment(std::vector<index::SegmentPack> batch) {
  if (batch.empty()) return {};
  FL_CHECK(repo.write_segment(batch));
  for (const index::SegmentPack& pack : batch) {
    for (const pack::PackEntry& entry : pack.entries) {
      InFlightShard& shard = shard_of(entry.id);
      MutexLock lock(shard.mutex);
      shard.ids.erase(entry.id);
    }
  }
  return {};
}

namespace {

// Puts the pack under its tier's key, trying again as the failure allows.
// A cold pack that storage will not take as cold becomes hot (`tier` says
// which it ended as).
Result<void> put_pack(Run& run, const pack::FinishedPack& pack, pack::Tier& tier) {
  uint32_t attempts = 0;
  for (;;) {
    FL_CHECK(run.control.checkpoint());
    Result<void> put = run.repo.store()->put(store::pack_key(tier, pack.id), pack.bytes, tier,
                                             run.control);
    if (put) return {};
    const Error& e = put.error();
    if (refused_cold(e, tier)) {
      tier = pack::Tier::Hot;
      continue;
    }
    // A put cut short by a pause or stop costs no attempt: the checkpoint
    // above waits out the pause or ends with the stop.
    if (!run.control.running()) continue;
    // A full disk does not empty itself within the retries' 15 s: waiting
    // only keeps the person from hearing of it.
    if (store::find_refused(e) || os_code(e) == ENOSPC || ++attempts > kRetries) return put;
    run.sleeper().sleep(std::chrono::milliseconds(250u << attempts));
  }
}

}  // namespace

void Run::record_upload(const pack::FinishedPack& pack, pack::Tier tier) {
  uploaded_.update([&](std::vector<std::pair<Id16, pack::Tier>>& uploaded) {
    uploaded.emplace_back(pack.id, tier);
  });
}

void uploader(Uploads::Receiver receiving, Run& run) {
  platform::take_utility_class();
  while (std::optional<Upload> message = receiving.receive()) {
    if (!*message) return;  // the stop message
    pack::FinishedPack& pack = **message;
    // After a failure the uploaders only drain the channel, so that no
    // worker waits on it for ever.
    if (run.failed()) continue;
    note_free_space(run.repo, run.repo.free_bytes());
    auto upload = [&]() -> Result<void> {
      pack::Tier tier = pack.tier;
      FL_CHECK(put_pack(run, pack, tier));
      run.keep_lease();
      run.record_upload(pack, tier);
      run.progress.add(run.progress.bytes_uploaded, pack.bytes.size());
      run.progress.add(run.progress.packs_uploaded, 1);
      if (tier == pack::Tier::Meta) FL_CHECK(run.repo.cache_pack(pack.id, pack.bytes));
      std::optional<std::vector<index::SegmentPack>> full = run.add_to_batch(
          {.id = pack.id, .tier = tier, .size = pack.bytes.size(), .entries = pack.entries});
      if (full) FL_CHECK(run.flush_segment(std::move(*full)));
      return {};
    };
    // Nothing thrown may end the thread: its packs would then wait in the
    // channel with no one to take them, and the walk with them.
    Result<void> done = [&]() -> Result<void> {
      try {
        return upload();
      } catch (const std::exception& e) {
        return fail("uploading a pack failed: {}", e.what());
      }
    }();
    if (!done) run.upload_failed(std::move(done).error());
    run.give_back(std::move(pack.bytes));
  }
}

}  // namespace ferrolune::backup
