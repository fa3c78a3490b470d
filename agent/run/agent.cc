#include "agent/run/agent.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "agent/commands/agent_commands.h"
#include "agent/run/agent_stop.h"
#include "agent/run/connection.h"
#include "agent/run/control_socket.h"
#include "agent/run/start_state.h"
#include "agent/run/stop.h"
#include "agent/run/surroundings_watch.h"
#include "agent/run/threads.h"
#include "agent/run/timer.h"
#include "agent/run/worker.h"
#include "agent/shared/open_local.h"
#include "agent/state/agent_state.h"
#include "agent/state/hold.h"
#include "agent/state/settings_apply.h"
#include "base/error_kinds.h"
#include "base/state_names.h"
#include "core/state/anchor.h"
#include "core/state/loader.h"
#include "platform/stop_signals.h"
#include "core/state/logs.h"
#include "core/state/state_folder.h"
#include "platform/notifier.h"
#include "platform/service.h"

namespace ferrolune::daemon {
namespace {

// Only a missing set-up keeps the agent from starting here; settings that
// don't read are met again when the backup opens.
Result<void> refuse_without_setup() {
  auto loaded = config::load();
  if (!loaded && loaded.error().has<config::NotSetUp>()) return fail(loaded.error());
  return {};
}

struct Opened {
  config::Loaded loaded;
  repo::Repo::Ref repo;
};

Result<Opened> open_backup() {
  config::Loaded loaded = FL_TRY(config::load());
  repo::Repo::Ref repo = FL_TRY(refuse_while_taking_over(loaded.config));
  return Opened{std::move(loaded), std::move(repo)};
}

std::shared_ptr<AgentState> build_state(Opened opened, std::shared_ptr<logs::Logs> logs,
                                        std::string_view version) {
  AgentParts parts;
  parts.backup_control = std::make_shared<control::Control>();
  parts.logs = std::move(logs);
  parts.notifier = std::make_shared<platform::FileNotifier>(opened.repo->state_folder() /
                                                            names::kAnnouncements);
  parts.anchor = std::make_shared<anchor::KeychainAnchor>();
  parts.home = config::real_home();
  parts.version = std::string(version);
  parts.settings_hold = opened.loaded.holds_backups();
  parts.repo = std::move(opened.repo);
  return make_agent_state(std::move(parts));
}

}  // namespace

bool runs_as_launch_agent() { return platform::runs_as_user_unit(kAgentUnit); }

Result<void> run(keys::Keys keys, std::string_view version) {
  const sigset_t signals = platform::block_stop_signals();
  auto agent_keys = std::make_shared<const keys::Keys>(std::move(keys));
  config::set_agent_keys(agent_keys);

  const std::filesystem::path socket = FL_TRY(config::socket_path());
  FL_CHECK(refuse_if_running(socket));
  FL_CHECK(refuse_without_setup());
  platform::Fd agent_lock = FL_TRY(hold_agent_lock(socket));

  const std::filesystem::path folder = FL_TRY(config::app_support_dir());
  auto logs = std::make_shared<logs::Logs>(logs::folder_in(folder), logs::Redactor::of(*agent_keys));
  logs->say("start", fmt::format("Ferrolune {}", version));

  auto slot = std::make_shared<StopSlot>();
  FL_CHECK(start_signal_thread(signals, logs, slot, socket));
  platform::Fd listener = FL_TRY(bind_control_socket(socket));

  Opened opened = FL_TRY(open_backup());
  const config::Config config = opened.loaded.config;
  std::shared_ptr<AgentState> state = build_state(std::move(opened), logs, version);
  // Also applies the hold: a pause kept from before the restart holds the
  // run control again. Before the start state, whose drives taken from the
  // newest snapshot change the settings and apply them anew.
  apply_settings(*state, config);
  fill_start_state(*state, config);
  auto dispatcher = std::make_shared<Dispatcher>();
  route_agent_commands(*dispatcher, state);
  slot->fill(stop_target_of(state));
  // Kept for the agent's life: the sources stop when it goes.
  Surroundings surroundings =
      FL_TRY(watch_surroundings(state, std::make_shared<const SurroundingsSources>()));
  if (!start_timer(state)) return fail("{}", kSpawnFailed);
  state->announce();
  if (!start_worker(state, config)) return fail("{}", kSpawnFailed);

  accept_connections(listener.get(), std::move(dispatcher), std::move(logs), [] { return true; });
  return fail("the background agent stopped taking requests");
}

}  // namespace ferrolune::daemon
