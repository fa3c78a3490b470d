// Opening and creating a backup: the opener's steps in their order.
#include <unistd.h>

#include <utility>

#include "base/hex.h"
#include "base/random.h"
#include "base/state_names.h"
#include "core/repo/config_object.h"
#include "core/repo/repo.h"
#include "platform/clock.h"
#include "platform/consistent.h"
#include "platform/folders.h"
#include "platform/temporaries.h"

namespace ferrolune::repo {
namespace fs = std::filesystem;

namespace {

// A temporary of the state folder this old was left by a write cut short.
// Younger ones are left alone: the settings are written without this
// folder's lock, by whichever process changes them.
constexpr std::chrono::hours kStaleTemporary{24};

// What earlier runs may have left in the state folder: leftovers of local
// snapshots, partly written cache files, side indexes of a rebuild that
// never finished, temporaries of notes, segments and settings.
Result<void> tidy_folder(const fs::path& folder) {
  fs::path cache = folder / names::kCache;
  FL_CHECK(make_private_folder(cache));
  FL_CHECK(consistent::tidy(folder));
  tighten_modes(folder);
  for (const std::string& name : FL_TRY(platform::list_names(cache))) {
    if (names::is_unfinished_cache_file(name)) (void)::unlink((cache / name).c_str());
  }
  std::vector<std::string> names = FL_TRY(platform::list_names(folder));
  std::optional<dev_t> device = platform::device_of(folder);
  for (const std::string& name : names) {
    if (names::is_side_folder(name) && device) platform::remove_tree(folder / name, *device);
  }
  // Files carry the system's time, whatever clock the handle is given.
  const auto cutoff = platform::system_clock().wall() - kStaleTemporary;
  platform::remove_older_temporaries(folder, cutoff);
  platform::remove_older_temporaries(folder / names::kHeldSegments, cutoff);
  return {};
}

}  // namespace

struct detail::Remembered {
  std::string computer_id;
  FormerComputers former;
  uint64_t high_seq = 0;
  std::set<std::string> known_snapshots;
  std::set<std::string> vanished_segments;
  std::set<Id16> rotten;
  std::optional<Copied> copied;
  bool cloned = false;  // the folder came from another Mac
};

namespace {

detail::Remembered read_notes(const fs::path& folder, const keys::Keys& keys,
                              const platform::Clock& clock) {
  return {
      .computer_id = read_note(folder, note::kComputer, keys),
      .former = read_former_computers(folder, keys, clock),
      .high_seq = parse_decimal(read_note(folder, note::kHighSeq, keys)).value_or(0),
      .known_snapshots = parse_names(read_note(folder, note::kKnownSnapshots, keys)),
      .vanished_segments = parse_names(read_note(folder, note::kVanishedSegments, keys)),
      .rotten = index::read_ids(read_note(folder, note::kRottenPacks, keys)),
      .copied = parse_copied(read_note(folder, note::kCopiedFrom, keys)),
  };
}

// The folder was cloned onto this Mac: it gets an id of its own, and the
// computer it came from is remembered so that its snapshots still count as
// this Mac's.
Result<void> take_new_identity(const fs::path& folder, const keys::Keys& keys,
                               const std::string& host, detail::Remembered& r, uint64_t now) {
  std::string before = std::exchange(r.computer_id, random::new_name());
  FL_CHECK(write_note(folder, note::kComputer, keys, r.computer_id));
  if (r.copied && r.copied->from != before) {
    r.former.try_emplace(r.copied->from, now);
    FL_CHECK(write_former_computers(folder, keys, r.former));
  }
  r.copied = Copied{std::string(kCloned), before, now, false};
  FL_CHECK(write_note(folder, note::kCopiedFrom, keys, FL_TRY(json::serialize_json(*r.copied))));
  FL_CHECK(write_note(folder, note::kThisMac, keys, host));
  r.cloned = true;
  return {};
}

// Who this computer is, and whether the folder came from another Mac.
Result<void> settle_identity(const fs::path& folder, const keys::Keys& keys,
                             const std::string& host, detail::Remembered& r, uint64_t now) {
  if (r.computer_id.empty()) {
    r.computer_id = random::new_name();
    FL_CHECK(write_note(folder, note::kComputer, keys, r.computer_id));
  }
  std::string this_mac = read_note(folder, note::kThisMac, keys);
  if (!this_mac.empty() && !host.empty() && this_mac != host) {
    return take_new_identity(folder, keys, host, r, now);
  }
  if (this_mac.empty() && !host.empty()) return write_note(folder, note::kThisMac, keys, host);
  return {};
}

}  // namespace

std::string host_id(const fs::path& file) {
  auto text = platform::host_id(file);
  if (!text) return {};
  std::optional<Id16> id = hex::decode_id(*text);
  return id ? hex::encode(*id) : std::string();
}

Repo::Repo(LockFile lock, std::shared_ptr<store::Store> store, keys::Keys keys,
           fs::path state_folder, detail::Remembered r, std::unique_ptr<keys::GearTable> gear_table,
           std::shared_ptr<index::Index> index, index::SeenSegments seen)
    : lock_(std::move(lock)),
      state_folder_(std::move(state_folder)),
      store_(std::move(store)),
      keys_(std::move(keys)),
      computer_id_(std::move(r.computer_id)),
      former_computers_(std::move(r.former)),
      gear_table_(std::move(gear_table)),
      index_(std::move(index)),
      high_seq_at_open_(r.high_seq),
      seen_(std::move(seen)),
      high_seq_(r.high_seq),
      known_snapshots_(std::move(r.known_snapshots)),
      vanished_segments_(std::move(r.vanished_segments)),
      rotten_(std::move(r.rotten)),
      copied_(std::move(r.copied)) {}

Result<Repo::Ref> Repo::open(std::shared_ptr<store::Store> store, keys::Keys keys,
                             fs::path state_folder, const platform::Clock& clock) {
  return open_on(std::move(store), std::move(keys), std::move(state_folder), host_id(), clock);
}

Result<Repo::Ref> Repo::open_on(std::shared_ptr<store::Store> store, keys::Keys keys,
                                fs::path state_folder, std::string host_id,
                                const platform::Clock& clock) {
  LockFile lock = FL_TRY(repo::lock(state_folder));
  return open_locked(std::move(store), keys, state_folder, lock, host_id, clock);
}

Result<Repo::Ref> Repo::open_locked(std::shared_ptr<store::Store> store, keys::Keys& keys,
                                    const fs::path& folder, LockFile& lock,
                                    const std::string& host_id, const platform::Clock& clock) {
  FL_CHECK(read_config(*store, keys));
  FL_CHECK(tidy_folder(folder));
  detail::Remembered remembered = read_notes(folder, keys, clock);
  FL_CHECK(settle_identity(folder, keys, host_id, remembered, clock.unix_seconds()));
  std::unique_ptr<keys::GearTable> gear_table = keys.gear_table();
  std::shared_ptr<index::Index> index = FL_TRY(index::Index::open(folder));
  index::SeenSegments seen = index::SeenSegments::load(folder / names::kSegments);

  bool cloned = remembered.cloned;
  Ref repo(new Repo(std::move(lock), std::move(store), std::move(keys), folder,
                    std::move(remembered), std::move(gear_table), std::move(index),
                    std::move(seen)));
  repo->clock_ = &clock;
  repo->refresh_.use_clock(clock);
  if (auto finished = repo->finish_opening(cloned); !finished) {
    // Handed back, so that a failed creation can still tell its own config.
    keys = std::move(repo->keys_);
    lock = std::move(repo->lock_);
    return fail(std::move(finished).error());
  }
  return repo;
}

Result<void> Repo::finish_opening(bool cloned) {
  const bool nothing_seen =
      seen_.read([](const index::SeenSegments& seen) { return seen.names().empty(); });
  if (nothing_seen) FL_CHECK(index_->clear());
  if (cloned) FL_CHECK(trust_storage());
  return sync_index();
}

// Only `config` when it is still the one this key set wrote: another
// computer may have created the backup meanwhile.
void Repo::take_back_init(store::Store& store, const keys::Keys& keys) {
  auto sealed = store.get(kConfigKey);
  if (sealed && keys.open(kConfigKind, *sealed)) (void)store.remove(kConfigKey);
}

Result<Repo::Ref> Repo::init(std::shared_ptr<store::Store> store, keys::Keys keys,
                             fs::path state_folder, const platform::Clock& clock) {
  if (!FL_TRY(store->list(kConfigKey)).empty()) {
    if (!FL_TRY(store->list("snapshots/")).empty()) return fail("a backup already exists here");
    return fail(
        "a backup already exists here, with nothing in it yet. If a setup that didn't finish "
        "left it, remove the one object called `config` from there, or choose another place. If "
        "it's another computer's, use `ferrolune recover` and its 24 words");
  }
  LockFile lock = FL_TRY(repo::lock(state_folder));
  RepoConfig config{kFormatVersion, random::new_name(), static_cast<int64_t>(clock.unix_seconds())};
  std::string json = FL_TRY(json::serialize_json(config));
  control::Control never_paused;
  FL_CHECK(store->put(kConfigKey, keys.seal(kConfigKind, as_bytes(json)), pack::Tier::Meta,
                      never_paused));

  auto opened = open_locked(store, keys, state_folder, lock, host_id(), clock);
  if (opened) return opened;
  take_back_init(*store, keys);
  return fail(Error::text("setup didn't finish, so try again").caused_by(opened.error()));
}

uint64_t Repo::high_seq() const { return high_seq_.copy(); }
std::set<std::string> Repo::known_snapshots() const { return known_snapshots_.copy(); }
std::set<std::string> Repo::vanished_segments() const { return vanished_segments_.copy(); }
std::set<Id16> Repo::rotten_packs() const { return rotten_.copy(); }

}  // namespace ferrolune::repo
