#include "core/repo/lease.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/error_kinds.h"
#include "base/random.h"
#include "base/saturating.h"
#include "core/control/control.h"
#include "core/repo/repo.h"
#include "core/repo/state_folder.h"

namespace ferrolune::lease {

namespace {

// Storage's time, when its clock counts.
std::optional<uint64_t> storage_time(uint64_t now, std::optional<int64_t> offset) {
  if (!offset) return std::nullopt;
  // The magnitude without overflow, INT64_MIN included.
  uint64_t skew = *offset < 0 ? uint64_t{0} - static_cast<uint64_t>(*offset)
                              : static_cast<uint64_t>(*offset);
  if (skew <= kSkewThatCounts) return std::nullopt;
  return *offset > 0 ? subtract_saturating(now, skew) : add_saturating(now, skew);
}

}  // namespace

Result<Bytes> seal_note(const keys::Keys& keys, const Note& note) {
  std::string json = FL_TRY(json::serialize_json(note));
  return keys.seal(kLeaseKind, as_bytes(json));
}

Result<Note> open_note(const keys::Keys& keys, ByteView sealed) {
  Bytes plain = FL_TRY(keys.open(kLeaseKind, sealed));
  return json::deserialize_json<Note>(as_text(plain));
}

uint64_t own_time(uint64_t now, std::optional<int64_t> offset) {
  return std::max(now, storage_time(now, offset).value_or(now));
}

uint64_t others_time(uint64_t now, std::optional<int64_t> offset) {
  return std::min(now, storage_time(now, offset).value_or(now));
}

Lease::Lease(repo::Repo& repo, Work work, std::string key, uint64_t now)
    : repo_(repo), work_(work), key_(std::move(key)), written_(now), attempted_(now) {}

Lease::~Lease() { (void)repo_.store()->remove(key_); }

uint64_t Lease::own_now() const {
  return own_time(repo_.clock().unix_seconds(), repo_.store()->clock_offset());
}

uint64_t Lease::others_now() const {
  return others_time(repo_.clock().unix_seconds(), repo_.store()->clock_offset());
}

Result<std::unique_ptr<Lease>> Lease::take(repo::Repo& repo, Work work) {
  uint64_t now = own_time(repo.clock().unix_seconds(), repo.store()->clock_offset());
  std::string key = std::string(kLeasePrefix) + random::new_name();
  // Built before the first write so that every failure below lets it go,
  // which deletes whatever reached storage.
  std::unique_ptr<Lease> lease(new Lease(repo, work, std::move(key), now));
  FL_CHECK(lease->write_record(now));
  FL_CHECK(lease->check_others());
  return lease;
}

Result<void> Lease::write_record(uint64_t time) {
  Bytes sealed = FL_TRY(seal_note(repo_.keys(), Note{work_, repo_.computer_id(), time}));
  control::Control own;  // never the job's: a paused job must not hold the lease back
  return repo_.store()->put(key_, sealed, pack::Tier::Meta, own);
}

void Lease::keep() {
  uint64_t now = own_now();
  uint64_t attempted = attempted_.load();
  if (now < add_saturating(attempted, kKeepEvery)) return;
  if (!attempted_.compare_exchange_strong(attempted, now)) return;  // another thread writes
  uint64_t written = written_.load();
  if (subtract_saturating(now, written) > kLapseAfter) lapsed_.store(true);
  if (!write_record(now)) return;
  if (subtract_saturating(own_now(), written) > kLapseAfter) lapsed_.store(true);
  written_.store(now);
}

Result<void> Lease::renew() {
  uint64_t now = own_now();
  FL_CHECK(write_record(now));
  written_.store(now);
  FL_CHECK(check_others());
  lapsed_.store(false);
  return {};
}

bool Lease::lapsed() const {
  return lapsed_.load() || subtract_saturating(own_now(), written_.load()) > kLapseAfter;
}

Result<void> Lease::check_others() {
  std::vector<store::ObjectInfo> listed = FL_TRY(repo_.store()->list(kLeasePrefix));
  store::Store& store = *repo_.store();
  for (const store::ObjectInfo& info : listed) {
    if (!repo::is_object_name(info.key)) continue;
    auto sealed = store.get(info.key);
    if (!sealed) {
      const store::Refused* refused = store::find_refused(sealed.error());
      if (refused && refused->status == 404) continue;  // let go since the listing
      return fail(std::move(sealed).error());
    }
    auto note = open_note(repo_.keys(), *sealed);
    if (!note || info.key == key_) continue;
    if (note->computer == repo_.computer_id()) {
      // Left by this computer's own earlier jobs, which no longer run.
      if (work_ == Work::Prune) (void)store.remove(info.key);
      continue;
    }
    bool fresh = subtract_saturating(others_now(), note->time_unix) <= kFreshFor;
    if (fresh && (note->work == Work::Prune || work_ == Work::Prune)) {
      return fail(control::Busy{});
    }
    if (!fresh && work_ == Work::Prune) (void)store.remove(info.key);
  }
  return {};
}

}  // namespace ferrolune::lease
