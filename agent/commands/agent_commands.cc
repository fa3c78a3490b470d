#include "agent/commands/agent_commands.h"

#include <utility>

#include "agent/commands/browse_commands.h"
#include "agent/commands/pause_budget.h"
#include "agent/commands/report_commands.h"
#include "agent/commands/restore_commands.h"
#include "agent/commands/settings_commands.h"
#include "agent/commands/skipped_commands.h"
#include "agent/commands/surroundings_commands.h"
#include "agent/commands/upkeep_commands.h"
#include "agent/commands/worker_commands.h"
#include "agent/shared/client.h"
#include "agent/state/hold.h"
#include "agent/state/status_reply.h"
#include "core/records/command.h"
#include "core/json/json_record.h"
#include "core/records/replies.h"

namespace ferrolune::daemon {
namespace {

using records::Cmd;

// A pause from the app lasts the minutes asked for, or until resumed; one
// from any other program is held to the daily budget.
Result<json::Value> pause(AgentState& state, const Request& request) {
  const auto& minutes = request.command.minutes;
  if (request.peer_not_app && minutes) return pause_from_outside(state, *minutes, status_reply);
  set_pause(state, pause_end(state.now(), minutes));
  return status_reply(state);
}

json::Value resume(AgentState& state) {
  set_pause(state, std::nullopt);
  return status_reply(state);
}

// Conditions that don't read change nothing; the status is the answer
// either way.
json::Value conditions(AgentState& state, const Request& request) {
  if (auto read = records::read_conditions(request.command.rest)) {
    state.conditions.update([&](ConditionsGroup& c) {
      c.on_battery = read->on_battery;
      c.low_power = read->low_power;
      c.thermal_serious = read->thermal_serious;
      c.expensive_network = read->expensive_network;
    });
    apply_hold(state);
  }
  return status_reply(state);
}

Result<json::Value> restore_status(AgentState& state) {
  return json::serialize_value(state.restore.copy());
}

}  // namespace

void route_agent_commands(Dispatcher& dispatcher, std::shared_ptr<AgentState> state) {
  auto on = [&](Cmd cmd, auto body) {
    dispatcher.route(cmd, [state, body](const Request& request) -> Result<json::Value> {
      return body(*state, request);
    });
  };
  on(Cmd::Quit, [](AgentState&, const Request&) -> Result<json::Value> { return quit(); });
  on(Cmd::Status, [](AgentState& s, const Request&) -> Result<json::Value> { return status_reply(s); });
  // Nothing on Linux keeps the agent out of protected folders: access was
  // noted as granted at start, so there is nothing to test again.
  on(Cmd::AccessCheck,
     [](AgentState& s, const Request&) -> Result<json::Value> { return status_reply(s); });
  on(Cmd::Pause, pause);
  on(Cmd::Resume, [](AgentState& s, const Request&) -> Result<json::Value> { return resume(s); });
  on(Cmd::Conditions,
     [](AgentState& s, const Request& r) -> Result<json::Value> { return conditions(s, r); });
  on(Cmd::RestoreStatus,
     [](AgentState& s, const Request&) -> Result<json::Value> { return restore_status(s); });
  route_worker_commands(dispatcher, state);
  route_browse_commands(dispatcher, state);
  route_restore_commands(dispatcher, state);
  route_surroundings_commands(dispatcher, state);
  route_settings_commands(dispatcher, state);
  route_upkeep_commands(dispatcher, state);
  route_report_commands(dispatcher, state);
  route_skipped_commands(dispatcher, state);
}

}  // namespace ferrolune::daemon
