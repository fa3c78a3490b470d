#include "agent/run/open_backup.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "agent/run/stall_log.h"
#include "agent/shared/failure_words.h"
#include "base/error_kinds.h"
#include "base/hex.h"
#include "core/state/activity.h"
#include "core/state/save.h"
#include "core/state/state_folder.h"
#include "core/state/views.h"

namespace ferrolune::daemon {
namespace {

// The handle takes its key set by value; the agent keeps its own.
Result<keys::Keys> copy_of(const keys::Keys& keys) {
  return keys::Keys::from_master_hex(hex::encode(keys.master()));
}

Result<repo::Repo::Ref> open_repo(std::shared_ptr<store::Store> store, const keys::Keys& keys,
                                  const config::Home& home) {
  std::filesystem::path folder = FL_TRY(config::app_support_dir(home));
  return repo::Repo::open(std::move(store), FL_TRY(copy_of(keys)), std::move(folder));
}

Result<repo::Repo::Ref> open_repo(const config::Config& config, const keys::Keys& keys,
                                  const config::Home& home) {
  return open_repo(FL_TRY(config::open_store(config)), keys, home);
}

// What an attempt that failed to open the store leaves to show.
std::optional<std::string> store_reason(const Error& e, const config::Config& config) {
  if (store::find_refused(e)) return e.message();
  if (config.moving_in) return std::string(kMovingInReason);
  return std::nullopt;
}

// What an attempt that failed to open the handle leaves to show: the busy
// text, or the words for storage out of reach, refusing the keys or a
// folder away, as a pass would say them.
std::optional<std::string> repo_reason(const Error& e, const config::Config& config,
                                       const config::Home& home) {
  const repo::ForGood* for_good = e.find<repo::ForGood>();
  if (for_good && for_good->reason == repo::ForGood::Reason::LockHeld) {
    return fmt::format(fmt::runtime(kBusyReason), for_good->text());
  }
  return failure_words({.error = e, .settings = config, .home = home});
}

StorageTrouble trouble_of(const Error& e, const config::Config& config) {
  if (keys_refused(e, config)) return StorageTrouble::kKeysRefused;
  return is_storage_failure(e, config) ? StorageTrouble::kOther : StorageTrouble::kNone;
}

void leave_reason(Waiting& waiting, std::optional<std::string> reason,
                  StorageTrouble trouble = StorageTrouble::kNone,
                  std::optional<std::string_view> awaited = std::nullopt) {
  waiting.trouble = trouble;
  waiting.awaited.set(awaited);
  waiting.reason.set(std::move(reason));
}

// Storage's failure goes into the activity record as a failed pass's does,
// once: not again at each retry that meets it as it was.
void record_trouble(const keys::Keys& keys, const config::Home& home, const Waiting& waiting,
                    const std::optional<std::string>& reason) {
  if (!reason || waiting.reason.copy() == reason) return;
  Result<std::filesystem::path> folder = config::app_support_dir(home);
  // Activity that can't be written is lost; the status still says it.
  if (folder) (void)activity::add(*folder, keys, activity::failed(*reason));
}

// The reason an attempt that failed to open the handle leaves.
void leave_repo_reason(const keys::Keys& keys, const config::Home& home, Waiting& waiting,
                       const Error& e, const config::Config& config) {
  const StorageTrouble trouble = trouble_of(e, config);
  std::optional<std::string> reason = repo_reason(e, config, home);
  if (trouble != StorageTrouble::kNone) record_trouble(keys, home, waiting, reason);
  leave_reason(waiting, std::move(reason), trouble, awaited(e, config));
}

// Finishes a move that waits, then opens afresh from the same settings; a
// failure of that second opening leaves the reason as it was.
Result<repo::Repo::Ref> finish_move(repo::Repo::Ref repo, const config::Config& config,
                                    const keys::Keys& keys, const config::Home& home,
                                    Waiting& waiting) {
  Result<void> finished = config::finish_moving_in(config, *repo, home);
  repo.reset();
  if (!finished) {
    leave_reason(waiting, store::find_refused(finished.error()) ? finished.error().message()
                                                                : std::string(kMovingInReason));
    return fail(finished.error());
  }
  return open_repo(config, keys, home);
}

// The opened store's wait watch, shown in the status for as long as the
// attempt lasts.
class WatchedOpening {
 public:
  WatchedOpening(Waiting& waiting, const std::shared_ptr<logs::Logs>& logs)
      : waiting_(waiting), logs_(logs) {}
  ~WatchedOpening() { waiting_.opening.set(nullptr); }
  WatchedOpening(const WatchedOpening&) = delete;
  WatchedOpening& operator=(const WatchedOpening&) = delete;

  void watch(const std::shared_ptr<store::Store>& store) {
    store::WaitWatch* waits = store->waits();
    if (!waits) return;
    if (logs_) log_storage_stalls(*waits, logs_);
    waiting_.opening.set(std::shared_ptr<store::WaitWatch>(store, waits));
  }

 private:
  Waiting& waiting_;
  const std::shared_ptr<logs::Logs>& logs_;
};

}  // namespace

Result<Opened> open_backup(const keys::Keys& keys, const config::Home& home, Waiting& waiting,
                           const std::shared_ptr<logs::Logs>& logs) {
  Result<config::Loaded> loaded = config::load(home);
  if (!loaded) {
    leave_reason(waiting, loaded.error().message());
    return fail(loaded.error());
  }
  const config::Config& config = loaded->config;
  Result<std::shared_ptr<store::Store>> store = config::open_store(config);
  if (!store) {
    leave_reason(waiting, store_reason(store.error(), config));
    return fail(store.error());
  }
  WatchedOpening watched(waiting, logs);
  watched.watch(*store);
  Result<repo::Repo::Ref> repo = open_repo(std::move(*store), keys, home);
  if (!repo) {
    leave_repo_reason(keys, home, waiting, repo.error(), config);
    return fail(repo.error());
  }
  if (config.moving_in) repo = finish_move(std::move(*repo), config, keys, home, waiting);
  if (!repo) return fail(repo.error());
  std::vector<repo::Snapshot> snapshots = FL_TRY((*repo)->snapshots(true));
  return Opened{std::move(*loaded), std::move(*repo), std::move(snapshots)};
}

}  // namespace ferrolune::daemon
