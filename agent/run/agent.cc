#include "agent/run/agent.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/commands/agent_commands.h"
#include "agent/run/agent_stop.h"
#include "agent/run/control_server.h"
#include "agent/run/control_socket.h"
#include "agent/run/instruction_hook.h"
#include "agent/run/stall_log.h"
#include "agent/run/open_backup.h"
#include "agent/run/restore_thread.h"
#include "agent/run/settings_watch.h"
#include "agent/run/start_state.h"
#include "agent/run/stop.h"
#include "agent/run/surroundings_watch.h"
#include "agent/run/threads.h"
#include "agent/run/timer.h"
#include "agent/run/update_start.h"
#include "agent/run/version_switch.h"
#include "agent/run/waiting_mode.h"
#include "agent/run/worker.h"
#include "agent/shared/failure_words.h"
#include "agent/state/agent_state.h"
#include "agent/state/hold.h"
#include "agent/state/settings_apply.h"
#include "base/error_kinds.h"
#include "base/hex.h"
#include "base/state_names.h"
#include "core/backup/surroundings.h"
#include "core/repo/state_folder.h"
#include "core/state/anchor.h"
#include "core/state/loader.h"
#include "platform/stop_signals.h"
#include "core/state/logs.h"
#include "core/state/state_folder.h"
#include "platform/descriptor_limit.h"
#include "platform/notifier.h"
#include "platform/service.h"
#include "update/this_program.h"
#include "update/trial.h"
#include "update/update.h"

namespace ferrolune::daemon {
namespace {

// Only a missing set-up keeps the agent from starting here; settings that
// don't read are met again when the backup opens.
Result<void> refuse_without_setup() {
  auto loaded = config::load();
  if (!loaded && loaded.error().has<config::NotSetUp>()) return fail(loaded.error());
  return {};
}

// The shared state, with the settings applied and what storage and the notes
// say read in.
std::shared_ptr<AgentState> start_state(Opened opened, std::shared_ptr<logs::Logs> logs,
                                        std::string_view version,
                                        std::shared_ptr<repo::Anchor> anchor,
                                        std::shared_ptr<update::Update> update,
                                        std::shared_ptr<StopSlot> stop) {
  AgentParts parts;
  parts.backup_control = std::make_shared<control::Control>();
  parts.logs = std::move(logs);
  parts.notifier = std::make_shared<platform::FileNotifier>(opened.repo->state_folder() /
                                                            names::kAnnouncements);
  parts.anchor = std::move(anchor);
  parts.update = std::move(update);
  parts.restore_threads = restore_threads();
  parts.start_thread = detached_starter(parts.logs);
  parts.home = config::real_home();
  parts.version = std::string(version);
  parts.settings_hold = opened.loaded.holds_backups();
  parts.opened_store = opened.loaded.config.store;
  parts.restart = [stop](AgentState& state) { restart_when_idle(state, stop); };
  parts.repo = std::move(opened.repo);
  std::shared_ptr<AgentState> state = make_agent_state(std::move(parts));
  // Also applies the hold: a pause kept from before the restart holds the
  // run control again. Before the start state, whose drives taken from the
  // newest snapshot change the settings and apply them anew.
  apply_settings(*state, opened.loaded.config);
  fill_start_state(*state, opened.loaded.config, opened.snapshots);
  return state;
}

// Opens the backup, or waits for it while the failure may pass, trying
// again every minute. The control socket is answered all along.
Result<Opened> open_or_wait(const WaitingContext& context, const std::shared_ptr<logs::Logs>& logs,
                            std::atomic<bool>& started) {
  const std::shared_ptr<const keys::Keys>& keys = context.keys;
  const config::Home& home = context.home;
  const std::shared_ptr<Waiting>& waiting = context.waiting;
  Result<Opened> opened = open_backup(*keys, home, *waiting, logs);
  if (opened || !open_may_pass(opened.error())) return opened;
  note_failed_attempt(*waiting, opened.error());
  waiting->starting = false;
  logs->say("waiting", waiting->disk_full ? std::string("disk full")
                                          : "storage out of reach: " + opened.error().full());
  if (Result<std::filesystem::path> folder = config::app_support_dir(home)) {
    platform::FileNotifier notifier(*folder / names::kAnnouncements);
    surroundings::announce_status(notifier);
  }
  WaitingSeams seams;
  seams.open = [keys, home, waiting, logs] { return open_backup(*keys, home, *waiting, logs); };
  if (Result<std::filesystem::path> folder = config::app_support_dir(home)) {
    seams.until_unlocked = [folder = *folder] { repo::wait_until_unlocked(folder); };
  }
  // A version on trial that waits for its backup has started all the same.
  started = true;
  opened = wait_for_backup(context, seams);
  // Open: the agent is starting its threads.
  if (opened) waiting->starting = true;
  return opened;
}

}  // namespace

bool runs_as_launch_agent() { return platform::runs_as_user_unit(kAgentUnit); }

Result<void> run(keys::Keys keys, std::string_view version,
                 const std::function<void()>& starting) {
  const sigset_t signals = platform::block_stop_signals();
  // Every connection holds a descriptor while it waits.
  (void)platform::raise_descriptor_limit();
  auto agent_keys = std::make_shared<const keys::Keys>(std::move(keys));
  config::set_agent_keys(agent_keys);

  const std::filesystem::path socket = FL_TRY(config::socket_path());
  FL_CHECK(refuse_if_running(socket));
  FL_CHECK(refuse_without_setup());
  platform::Fd agent_lock = FL_TRY(hold_agent_lock(socket));
  if (starting) starting();

  const std::filesystem::path folder = FL_TRY(config::app_support_dir());
  auto logs = std::make_shared<logs::Logs>(logs::folder_in(folder), logs::Redactor::of(*agent_keys));
  logs->say("start", fmt::format("Ferrolune {}", version));
  // Read before a new version can take the program's place: front ends are
  // known by this content.
  (void)codesign::this_program();

  auto anchor = std::make_shared<anchor::KeychainAnchor>();
  auto self_update = update::Update::load(
      FL_TRY(keys::Keys::from_master_hex(hex::encode(agent_keys->master()))), anchor);

  const std::shared_ptr<std::atomic<bool>> started = note_this_start(self_update, logs);
  note_running_program(folder, *agent_keys, version, *logs);

  auto slot = std::make_shared<StopSlot>();
  slot->on_stop([self_update] { update::clear_starts(*self_update); });
  FL_CHECK(start_signal_thread(signals, logs, slot));
  platform::Fd listener = FL_TRY(bind_control_socket(socket));
  const WaitingContext context{agent_keys, config::real_home(), anchor, std::make_shared<Waiting>(),
                               std::string(version)};
  context.waiting->starting = true;
  auto control = std::make_shared<ControlAnswer>(std::make_shared<const WaitingRouter>(context));
  ControlServer server = FL_TRY(ControlServer::start(listener.get(), socket, control, logs));
  platform::notify_ready();
  auto agent_slot = std::make_shared<AgentSlot>();
  start_version_watch(self_update, agent_slot, slot, logs);

  Result<Opened> opening = open_or_wait(context, logs, *started);
  if (!opening) {
    // Not a failure of this version: a start that ends here isn't counted.
    update::clear_starts(*self_update);
    return fail(std::move(opening.error()));
  }
  const config::Config config = opening->loaded.config;
  // Requests wait while the agent gets going, and are then answered by a
  // running agent, as before the socket was answered early.
  std::shared_ptr<AgentState> state;
  std::optional<Surroundings> surroundings;  // kept for the agent's life
  std::unique_ptr<SettingsWatch> settings_watch;  // likewise
  FL_CHECK(control->take_over([&]() -> Result<std::shared_ptr<const Dispatcher>> {
    state = start_state(std::move(*opening), logs, version, anchor, self_update, slot);
    auto dispatcher = std::make_shared<Dispatcher>();
    route_agent_commands(*dispatcher, state);
    listen_for_instructions(state);
    log_storage_stalls(*state);
    slot->fill(stop_target_of(state));
    surroundings = FL_TRY(watch_surroundings(state, std::make_shared<const SurroundingsSources>()));
    *started = true;
    agent_slot->set(state);
    if (!start_timer(state)) return fail("{}", kSpawnFailed);
    state->announce();
    if (!start_worker(state, config)) return fail("{}", kSpawnFailed);
    // Without it, an edit is taken at the next pass that anything else
    // starts.
    if (auto watch = watch_settings(state, config)) {
      settings_watch = std::move(*watch);
    } else {
      logs->say("settings", "can't watch the settings file: " + watch.error().full());
    }
    return dispatcher;
  }));
  // A version on trial shows at once whether it can back up; a run asked
  // for before the backup opened is done now.
  const std::optional<bool> asked = context.waiting->run_asked.copy();
  if (asked || passes_fresh(*state)) poke_worker(*state, asked.value_or(false));

  server.wait();
  return fail("the background agent stopped taking requests");
}

}  // namespace ferrolune::daemon
