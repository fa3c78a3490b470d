#include "agent/run/worker.h"

#include <unistd.h>

#include <thread>
#include <variant>

#include "agent/run/surroundings_watch.h"
#include "agent/run/threads.h"
#include "agent/run/upkeep.h"
#include "agent/shared/agent_notes.h"
#include "agent/shared/failure_words.h"
#include "agent/shared/outcome_notes.h"
#include "agent/state/reply_lists.h"
#include "agent/state/settings_apply.h"
#include "base/sync_point.h"
#include "core/backup/pass.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/path_compare.h"
#include "core/state/state_folder.h"
#include "core/state/views.h"
#include "platform/memory.h"
#include "platform/volumes.h"

namespace ferrolune::daemon {
namespace fs = std::filesystem;
using std::chrono::nanoseconds;

namespace {

bool same_paths(const std::vector<fs::path>& a, const std::vector<fs::path>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), config::same_path);
}

// Puts the watcher where pokes and the status find it. A poke that came
// while there was none set the poke flag; it reaches the new watcher.
void publish_watcher(AgentState& state, std::shared_ptr<watch::Watcher> watcher) {
  state.no_watcher = !watcher;
  std::shared_ptr<watch::Watcher> old = state.watcher.update(
      [&](std::shared_ptr<watch::Watcher>& slot) { return std::exchange(slot, watcher); });
  if (old && watcher) old->pass_poke_on_to(*watcher);
  if (!watcher) return;
  bool poked = false;
  {
    MutexLock lock(state.poke.mutex);
    poked = std::exchange(state.poke.poked, false);
  }
  if (poked) watcher->poke(false);
}

// A backup kept in a folder among the protected ones changes with every
// pass; those changes are the pass's own, and would start the next one (and
// show as changes waiting while nothing of the person's does).
std::vector<fs::path> own_places(const config::Config& settings) {
  const auto* local = std::get_if<config::LocalStore>(&settings.store);
  if (!local) return {};
  return {local->path, watch::resolve(local->path)};
}

WorkerState start_watching(AgentState& state, const config::Config& settings,
                           const WorkerSeams& seams) {
  WorkerState worker;
  worker.roots = config::roots(settings);
  worker.watcher = seams.watch(state, worker.roots, own_places(settings));
  worker.credit.at = worker.rescan_not_before = worker.walked_at = state.clock.monotonic();
  // Nothing replays what changed before the watcher started.
  worker.walk_owed_here = true;
  return worker;
}

// The folders to back up changed: a new watcher takes over the old one's
// changes and pokes, and the new folders are walked in full at the next
// change-set pass. With no watcher (none could be made: the user's programs
// held every inotify instance), one is tried for again at every turn, so
// that instances given back or a raised limit are used within one look; a
// try that fails costs a few system calls. What changed while there was
// none went unseen, so the pass after a new one walks everything.
void follow_roots(AgentState& state, WorkerState& worker, const config::Config& settings,
                  const WorkerSeams& seams) {
  std::vector<fs::path> roots = config::roots(settings);
  const bool same = same_paths(roots, worker.roots);
  if (same && worker.watcher) return;
  std::shared_ptr<watch::Watcher> watcher = seams.watch(state, roots, own_places(settings));
  if (same && !watcher) return;
  bool handed_over = true;
  if (worker.watcher && watcher) handed_over = watcher->take_over_from(*worker.watcher);
  for (const fs::path& root : roots) {
    if (!config::holds_same_path(worker.roots, root)) worker.pending.push_back(root);
  }
  worker.roots = std::move(roots);
  worker.walk_owed_here = worker.walk_owed_here || !watcher || !worker.watcher;
  worker.rescan_pending = worker.rescan_pending || !handed_over;
  worker.watcher = watcher;
  publish_watcher(state, std::move(watcher));
}

void wait_or(const WorkerSeams& seams, Wait what, nanoseconds time,
             const std::function<void()>& real_wait) {
  if (seams.wait) {
    seams.wait(what, time);
  } else {
    real_wait();
  }
}

// Unix seconds `time` from now, in whole seconds.
uint64_t unix_after(AgentState& state, nanoseconds time) {
  return state.now() +
         static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(time).count());
}

// The next pass as the status shows it while the worker waits for it.
class Expecting {
 public:
  Expecting(AgentState& state, uint64_t at, NextPassWhy why) : state_(state) {
    state_.next_pass.update([&](NextPass& next) {
      next.at = at;
      next.why = why;
    });
  }
  ~Expecting() {
    state_.next_pass.update([](NextPass& next) {
      next.at = 0;
      next.why = NextPassWhy::None;
    });
  }
  Expecting(const Expecting&) = delete;
  Expecting& operator=(const Expecting&) = delete;

 private:
  AgentState& state_;
};

// Changes wait until kLatency after the first of them, so that one save's
// burst makes one pass; a poke cuts that short.
void let_changes_gather(AgentState& state, WorkerState& worker, const WorkerSeams& seams) {
  auto [count, first] = worker.watcher->waiting();
  if (count == 0 || !first || worker.watcher->poked()) return;
  const uint64_t due = *first + static_cast<uint64_t>(kLatency.count());
  const uint64_t now = state.now();
  if (due <= now) return;
  const nanoseconds left = std::chrono::seconds(due - now);
  Expecting expecting(state, due, NextPassWhy::Gathering);
  wait_or(seams, Wait::Latency, left, [&] { worker.watcher->wait_for_poke(left); });
}

// Waits up to `time` for a poke: the watcher's, or without one the state's.
void wait_for_poke(AgentState& state, WorkerState& worker, nanoseconds time) {
  if (worker.watcher) {
    worker.watcher->wait_for_poke(time);
    return;
  }
  MutexLock lock(state.poke.mutex);
  state.poke.changed.wait_for(lock, time,
                              [&]() FL_REQUIRES(state.poke.mutex) { return state.poke.poked; });
}

// Waits up to `time` for changes or a poke.
void wait_for_changes(AgentState& state, WorkerState& worker, nanoseconds time) {
  if (worker.watcher) {
    worker.watcher->wait(time);
  } else {
    wait_for_poke(state, worker, time);
  }
}

// The same, with the backup folder a failed pass found not there looked for
// every kFolderLook: a drive plugged back in or a folder moved back starts
// the retry within seconds, not at the end of its wait. Its return pokes
// the worker, so that the changes waiting don't wait to gather either.
void wait_for_changes_or_folder(AgentState& state, WorkerState& worker, nanoseconds time,
                                const std::optional<fs::path>& away) {
  if (!away) {
    wait_for_changes(state, worker, time);
    return;
  }
  const nanoseconds end = state.clock.monotonic() + time;
  for (;;) {
    const nanoseconds now = state.clock.monotonic();
    if (now >= end) return;
    const nanoseconds step_end = std::min<nanoseconds>(now + kFolderLook, end);
    wait_for_changes(state, worker, step_end - now);
    std::error_code ec;
    if (fs::exists(*away, ec)) {
      poke_worker(state, false);
      return;
    }
    // A wait that ended early ended for changes or a poke.
    if (state.clock.monotonic() < step_end) return;
  }
}

// Waits for changes or a poke. `why`: what the status says of the pass the
// wait ends in: a retry of one that failed, at the wait's end, or one that
// waits for room on a full disk; None for none. `away`: the backup folder
// that wasn't there, whose return ends the wait. `looks`: the wait may end
// for a look through everything while folders are unwatched (not while a
// retry, room or a hold has its own time).
void wait_for_work(AgentState& state, WorkerState& worker, const WorkerSeams& seams,
                   nanoseconds timeout, NextPassWhy why = NextPassWhy::None,
                   const std::optional<fs::path>& away = std::nullopt, bool looks = false) {
  OwnWalks walks = own_walks(worker);
  if (!looks) {
    // Only a pending rescan may end this wait early.
    walks.unwatched = false;
    walks.watcher = true;
  }
  const nanoseconds time = wait_for_work_time(timeout, own_walk_at(walks), state.clock.monotonic());
  {
    std::optional<Expecting> expecting;
    if (why == NextPassWhy::Retry) expecting.emplace(state, unix_after(state, time), why);
    if (why == NextPassWhy::Room) expecting.emplace(state, 0, why);
    wait_or(seams, Wait::Work, time,
            [&] { wait_for_changes_or_folder(state, worker, time, away); });
  }
  if (worker.watcher) {
    let_changes_gather(state, worker, seams);
    return;
  }
  MutexLock lock(state.poke.mutex);
  worker.poked = std::exchange(state.poke.poked, false);
}

// Spends one pass of credit; out of credit, waits for it to come back, or
// for a poke (changes alone don't end this wait).
void spend_pass_credit(AgentState& state, WorkerState& worker, const WorkerSeams& seams) {
  const nanoseconds wait = spend_credit(worker.credit, state.clock.monotonic());
  if (wait <= nanoseconds{0} || !worker.watcher) return;
  Expecting expecting(state, unix_after(state, wait), NextPassWhy::Credit);
  wait_or(seams, Wait::Credit, wait, [&] { worker.watcher->wait_for_poke(wait); });
}

void go_idle(AgentState& state, WorkerState& worker, const LoopValues& loop,
             const WorkerSeams& seams, TurnEnd end) {
  set_state(state, kIdle);
  if (seams.upkeep) seams.upkeep(state, loop.settings);
  // What the index and the allocator hold after a pass goes back to the
  // system; the agent may sit idle for hours.
  (void)state.repo->index()->shed();
  platform::give_memory_back();
  const nanoseconds wait = turn_wait(end);
  NextPassWhy why = NextPassWhy::None;
  if (end == TurnEnd::Failed || end == TurnEnd::ShutOut) why = NextPassWhy::Retry;
  if (end == TurnEnd::DiskFull) why = NextPassWhy::Room;
  if (spends_credit(end)) spend_pass_credit(state, worker, seams);
  const bool looks = end == TurnEnd::Saved || end == TurnEnd::NothingNew;
  wait_for_work(state, worker, seams, wait, why, loop.folder_away, looks);
}

void reload_settings(AgentState& state, LoopValues& loop, const WorkerSeams& seams,
                     bool clear_hold) {
  Result<config::Config> loaded = seams.load_settings(state);
  if (!loaded) return;
  loop.settings = std::move(*loaded);
  if (clear_hold) state.settings_hold = false;
  if (seams.apply_settings) seams.apply_settings(state, loop.settings);
}

// What the watcher gathered since the last turn.
struct Gathered {
  std::optional<backup::ChangedSet> changes;
  bool poked = false;
  bool asked_full = false;
  bool rescan_due = false;
  // Something told of changes or asked for a pass; else the worker woke by
  // itself (without a watcher, every turn counts as poked, but only a real
  // poke tells).
  bool told = false;
  uint64_t cursor = 0;
};

// The watcher leaves out the backup's own changes as they come; these are
// left out again as they are taken, for a backup folder the settings have
// moved since the watcher started.
void drop_own_changes(const config::Config& settings, std::vector<fs::path>& paths) {
  const std::vector<fs::path> places = own_places(settings);
  std::erase_if(paths, [&](const fs::path& path) {
    return std::ranges::any_of(
        places, [&](const fs::path& place) { return config::path_starts_with(path, place); });
  });
}

Gathered gather(AgentState& state, WorkerState& worker, const config::Config& settings) {
  Gathered g;
  // A poke that ended a wait without a watcher (one may have been made
  // since).
  const bool poked_here = std::exchange(worker.poked, false);
  if (!worker.watcher) {
    g.poked = true;
    g.told = poked_here;
    return g;
  }
  watch::Taken taken = worker.watcher->take();
  drop_own_changes(settings, taken.paths);
  worker.rescan_pending = worker.rescan_pending || taken.rescan;
  worker.unwatched = taken.unwatched;
  const nanoseconds now = state.clock.monotonic();
  g.rescan_due = rescan_due(own_walks(worker), now);
  g.poked = taken.poked || poked_here;
  g.asked_full = taken.full;
  g.told = !taken.paths.empty() || taken.rescan || g.poked;
  g.cursor = taken.cursor;
  if (!g.rescan_due && !taken.full && !worker.walk_owed_here) {
    g.changes = backup::ChangedSet(std::move(taken.paths));
  }
  // While folders are unwatched the status says so in its own words, and
  // the looks come within minutes.
  uint64_t owed = 0;
  if (worker.rescan_pending && !worker.unwatched) {
    const nanoseconds left = worker.rescan_not_before > now ? worker.rescan_not_before - now
                                                            : nanoseconds{0};
    owed = state.now() + static_cast<uint64_t>(
                             std::chrono::duration_cast<std::chrono::seconds>(left).count());
  }
  state.walk_owed = owed;
  return g;
}

// Drives that came back and roots added since are walked in full by a
// change-set pass, with the changes a failed pass left; a full walk covers
// them anyway (and the failed pass's changes wait for the next change set).
// A failed pass is owed its retry even when it had no changes of its own
// (one that was asked for), so carried changes count as a poke.
void add_owed_folders(AgentState& state, WorkerState& worker, Gathered& g) {
  std::vector<fs::path> folders = state.drives_back.update(
      [](std::vector<fs::path>& back) { return std::exchange(back, {}); });
  for (fs::path& p : std::exchange(worker.pending, {})) folders.push_back(std::move(p));
  if (!g.changes) return;
  if (worker.carried) {
    g.changes->merge(*std::exchange(worker.carried, std::nullopt));
    keep_carried(state, worker, std::nullopt);
    g.poked = true;
  }
  for (fs::path& folder : folders) g.changes->rescan.push_back(std::move(folder));
}

// Files the last pass could not read are tried again, and folders that
// failed to list are walked in full.
void add_unreadable(AgentState& state, backup::ChangedSet& changes) {
  std::vector<fs::path> paths;
  std::vector<fs::path> folders;
  for (const PathWhy& item : state.unreadable.copy()) {
    paths.emplace_back(item.first);
    std::error_code ec;
    if (fs::is_directory(item.first, ec)) folders.emplace_back(item.first);
  }
  if (paths.empty()) return;
  backup::ChangedSet again(std::move(paths));
  again.rescan = std::move(folders);
  changes.merge(std::move(again));
}

std::string rules_fingerprint(AgentState& state, const config::Config& settings) {
  auto rules = config::excludes(settings, state.home);
  return rules ? rules->fingerprint() : std::string();
}

bool poke_waiting(AgentState& state, const WorkerState& worker) {
  if (worker.watcher) return worker.watcher->poked();
  MutexLock lock(state.poke.mutex);
  return state.poke.poked;
}

// Whether the turn may go on to a pass: a store that refused for payment or
// space is asked first whether it takes writes again. False to wait. A pass
// someone asks for goes ahead without asking: it tells them more, and a
// poke left untaken would end every wait at once.
bool storage_ready(AgentState& state, const WorkerState& worker, LoopValues& loop) {
  if (!loop.shut_out || poke_waiting(state, worker)) return true;
  Result<bool> ready = state.repo->store()->ready_to_write();
  if (!ready || !*ready) return false;
  state.status.update([](StatusGroup& s) {
    s.last_error.reset();
    s.storage_failed = false;
  });
  return true;
}

// The disk a failed pass found full, with its free bytes now; none after
// any other outcome.
std::optional<FullDisk> full_disk_after(AgentState& state, const LoopValues& loop,
                                        const WorkerSeams& seams,
                                        const Result<repo::Snapshot>& result) {
  if (result || !is_disk_full(result.error())) return std::nullopt;
  std::optional<fs::path> place = full_disk_place(result.error(), loop.settings, state.home);
  if (!place) return std::nullopt;
  return FullDisk{*place, seams.free_bytes(*place).value_or(0)};
}

// Whether the turn may go on to a pass after one found its disk full: once
// that disk has more room than the failed pass left, or when someone asks
// for a pass. A pass on a disk still full would only fail again. False
// after waiting a while for a poke (changes alone don't end that wait:
// they'd be there at once, turn after turn).
bool room_again(AgentState& state, WorkerState& worker, LoopValues& loop,
                const WorkerSeams& seams) {
  if (!loop.full_disk) return true;
  const std::optional<uint64_t> free = seams.free_bytes(loop.full_disk->place);
  if (!free || *free >= loop.full_disk->free + kRoomAgain || poke_waiting(state, worker)) {
    loop.full_disk.reset();
    return true;
  }
  Expecting expecting(state, 0, NextPassWhy::Room);
  wait_or(seams, Wait::Room, kDiskFullWait,
          [&] { wait_for_poke(state, worker, kDiskFullWait); });
  return false;
}

// One turn; false once the backup run control is stopped.
bool turn(AgentState& state, WorkerState& worker, LoopValues& loop, const WorkerSeams& seams) {
  if (!state.backup_control->checkpoint()) return false;
  reload_settings(state, loop, seams, true);
  if (state.power_watched && seams.read_power) seams.read_power(state);
  const bool words = config::words_pending(state.repo->keys(), state.home);
  state.status.update([&](StatusGroup& s) { s.words_unconfirmed = words; });
  if (words || state.settings_hold) {
    wait_for_work(state, worker, seams, kIdleWait);
    wait_or(seams, Wait::Held, kHeldTurnPause, [] { std::this_thread::sleep_for(kHeldTurnPause); });
    return true;
  }
  follow_roots(state, worker, loop.settings, seams);
  if (!storage_ready(state, worker, loop)) {
    if (state.backup_control->state() == control::State::Stopped) return false;
    if (seams.upkeep) seams.upkeep(state, loop.settings);
    wait_for_work(state, worker, seams, kShutOutWait, NextPassWhy::Retry);
    return true;
  }
  if (!room_again(state, worker, loop, seams)) return true;
  Gathered g = gather(state, worker, loop.settings);
  if (g.poked) reload_settings(state, loop, seams, false);
  add_owed_folders(state, worker, g);

  Turn t;
  t.decided_at = state.now();
  t.previous_rules = read_private_note(state.state_folder(), note::kRules);
  t.rules = rules_fingerprint(state, loop.settings);
  t.rules_changed = t.rules != t.previous_rules;
  t.cursor = g.cursor;
  const bool full = full_walk_due({.now = t.decided_at,
                                   .last_full_walk = loop.last_full_walk,
                                   .rules_changed = t.rules_changed,
                                   .watcher = worker.watcher != nullptr,
                                   .asked_full = g.asked_full,
                                   .walk_owed = worker.walk_owed_here,
                                   .rescan_due = g.rescan_due});
  if (!full) {
    if (g.changes->paths.empty() && g.changes->rescan.empty() && !g.poked) {
      loop.shut_out = false;
      go_idle(state, worker, loop, seams, TurnEnd::NothingNew);
      return true;
    }
    add_unreadable(state, *g.changes);
    t.changes = std::move(g.changes);
  }
  FL_SYNC_POINT("worker.pass_begins");
  set_state(state, kBackingUp);
  t.seq_before = state.status.read([](const StatusGroup& s) { return s.latest_seq; });
  Result<repo::Snapshot> result = run_agent_pass(state, loop.settings, t, seams);
  std::optional<TurnEnd> end = record_outcome(state, worker, loop, t, result);
  if (!end) return false;
  end = own_walk_end(*end, !g.told, result && t.seq_before == result->seq);
  loop.full_disk = full_disk_after(state, loop, seams, result);
  if (loop.full_disk) note_room_wanted(state.state_folder(), loop.full_disk->place);
  if (result) tally_after_pass(state, t, loop.settings, seams);
  // The folders the pass took go before the wait, which may last hours.
  g.changes.reset();
  t.changes.reset();
  go_idle(state, worker, loop, seams, *end);
  return true;
}

// A panicked worker ends the agent, once any restore running has ended.
[[noreturn]] void end_after_panic(AgentState& state) {
  while (state.restore.read([](const records::RestoreStatus& r) { return r.active; }) ||
         state.file_restores > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::_exit(1);
}

}  // namespace

OwnWalks own_walks(const WorkerState& worker) {
  return {.rescan_pending = worker.rescan_pending,
          .rescan_not_before = worker.rescan_not_before,
          .unwatched = worker.unwatched,
          .walked_at = worker.walked_at,
          .watcher = worker.watcher != nullptr};
}

WorkerSeams default_seams() {
  WorkerSeams seams;
  seams.load_settings = [](AgentState& state) { return config::load_checked(state.home); };
  seams.apply_settings = [](AgentState& state, const config::Config& settings) {
    daemon::apply_settings(state, settings);
  };
  seams.read_power = [](AgentState& state) { daemon::read_power(state, {}); };
  seams.upkeep = [](AgentState& state, const config::Config& settings) {
    daemon::upkeep(state, settings);
  };
  seams.watch = [](AgentState& state, const std::vector<fs::path>& roots,
                   std::vector<fs::path> ignored) {
    const std::vector<fs::path> folders = resolve_watch_roots(roots);
    watch::Options options;
    options.state_folder = state.state_folder();
    options.ignored = std::move(ignored);
    // The key's folder changes with every note sealed to it (a pause, a
    // pass): those writes are Ferrolune's, and gathered they would show as
    // changes waiting and bring on a pass that finds nothing.
    if (state.home) options.ignored.push_back(keychain::keeper_folder(*state.home));
    options.clock = &state.clock;
    return std::shared_ptr<watch::Watcher>(watch::Watcher::make(folders, std::nullopt, options));
  };
  seams.run_pass = [](repo::Repo& repo, const backup::BackupConfig& config,
                      control::Control& control, backup::Progress& progress) {
    return backup::run(repo, config, control, progress);
  };
  seams.full_tally = start_full_skip_tally;
  seams.free_bytes = [](const fs::path& folder) { return volumes::free_bytes(folder); };
  seams.tally_new_skips = start_tally_new_skips;
  return seams;
}

void worker_loop(AgentState& state, config::Config settings, WorkerSeams seams) {
  if (!state.backup_control->checkpoint()) return;
  WorkerState worker = start_watching(state, settings, seams);
  publish_watcher(state, worker.watcher);
  LoopValues loop{.settings = std::move(settings),
                  .last_full_walk = read_time_note(state.state_folder(), note::kLastFullWalk),
                  .shut_out = false,
                  .full_disk = std::nullopt,
                  .folder_away = std::nullopt};
  while (turn(state, worker, loop, seams)) {
  }
}

bool start_worker(std::shared_ptr<AgentState> state, config::Config settings) {
  std::shared_ptr<logs::Logs> logs = state->logs;
  return spawn_detached(
      "backup",
      [state, settings = std::move(settings)]() mutable {
        bool ended = false;
        catching_panic("backup", [&] {
          worker_loop(*state, std::move(settings));
          ended = true;
        }, *state->logs);
        if (!ended) end_after_panic(*state);
      },
      std::move(logs));
}

}  // namespace ferrolune::daemon
