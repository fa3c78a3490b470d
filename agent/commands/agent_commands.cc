/*
 * Fills the dispatch table with the running agent's handlers, and defines the three small enough
 * to sit beside it. Most rows pass the shared state to a handler through `serve`. The two restore
 * rows go through lambdas that also carry `made`, and prune and check are routed as waiting, onto
 * one queue that they share. The table's slots have no lock, so the routing has to be finished
 * before connection threads start asking.
 */
#include "agent/commands/agent_commands.h"

#include <utility>

#include "agent/commands/browse_commands.h"
#include "agent/commands/pause.h"
#include "agent/commands/report_commands.h"
#include "agent/commands/restore.h"
#include "agent/commands/run.h"
#include "agent/commands/serve.h"
#include "agent/commands/settings_commands.h"
#include "agent/commands/skipped.h"
#include "agent/commands/surroundings_commands.h"
#include "agent/commands/upkeep_commands.h"
#include "agent/shared/client.h"
#include "agent/state/hold.h"
#include "agent/state/status_reply.h"
#include "core/records/command.h"
#include "core/json/json_record.h"
#include "core/records/replies.h"

namespace ferrolune::daemon {
namespace {

using records::Cmd;

// Serves two rows, Status and AccessCheck, both of which ask only for the state as it stands.
records::StatusReply status(AgentState& state, const records::NoKeys&) {
  return status_record(state);
}

// Conditions that don't read change nothing; the status is the answer
// either way.
records::StatusReply conditions(AgentState& state, const records::ConditionsRequest& request) {
  // The request's conditions are optional as a whole: either all four fields are taken or none is.
  // They are written inside one `update` call, so they go in as one set.
  if (const std::optional<records::Conditions>& read = request.conditions) {
    state.conditions.update([&](ConditionsGroup& c) {
      c.on_battery = read->on_battery;
      c.low_power = read->low_power;
      c.thermal_serious = read->thermal_serious;
      c.expensive_network = read->expensive_network;
    });
    // Comes after `update` has returned, so that the hold is worked out from the new conditions,
    // and before the status is built, so that the reply is read once the hold has been applied.
    apply_hold(state);
  }
  return status_record(state);
}

// Gives `quit`, which takes no arguments, the state-and-request shape of the other handlers.
records::OkReply quit_agent(AgentState&, const records::NoKeys&) { return quit(); }

}  // namespace

void route_agent_commands(Dispatcher& dispatcher, std::shared_ptr<AgentState> state,
                          ControlMade made) {
  Dispatcher& d = dispatcher;
  const std::shared_ptr<AgentState>& s = state;
  // Copies `made` rather than referring to it, because the table keeps the handler long after this
  // call has returned.
  auto restore = [made](const std::shared_ptr<AgentState>& st, const records::RestoreRequest& r,
                        const Asking& a) { return start_restore(st, r, a, made); };
  // Takes the same request record as the lambda above; only the function it starts differs.
  auto restore_one = [made](const std::shared_ptr<AgentState>& st,
                            const records::RestoreRequest& r,
                            const Asking& a) { return restore_file(st, r, a, made); };
  // Held by both waiting rows through a shared pointer, so prunes and checks enter the same queue
  // and it lives as long as either handler does.
  auto upkeep = std::make_shared<UpkeepQueue>(state);
  // A slot is found by the command's value, so the order of the rows has no effect on lookup.
  // Routing a command twice would leave just the later handler in place.
  serve<Cmd::Ls>(d, s, ls_reply);
  serve<Cmd::Run>(d, s, run_now);
  serve<Cmd::Quit>(d, s, quit_agent);
  serve<Cmd::Pause>(d, s, pause);
  serve<Cmd::Saved>(d, s, saved_reply);
  serve<Cmd::Trust>(d, s, trust_storage);
  // Returns the Leave that takes the prune back out of the queue. Asking goes unused: a waiting
  // request gets no peek descriptor, since whoever waits with the connection watches it.
  d.route_waiting<Cmd::Prune>([upkeep](const records::NoKeys& r, const Asking&, Deliver deliver) {
    return prune_command(*upkeep, r, std::move(deliver));
  });
  d.route_waiting<Cmd::Check>(
      [upkeep](const records::CheckRequest& r, const Asking&, Deliver deliver) {
        return check_command(*upkeep, r, std::move(deliver));
      });
  serve<Cmd::Status>(d, s, status);
  serve<Cmd::Resume>(d, s, resume);
  serve<Cmd::Search>(d, s, search_reply);
  serve<Cmd::Doctor>(d, s, doctor_command);
  serve<Cmd::RuleOn>(d, s, rule_on);
  serve<Cmd::RuleOff>(d, s, rule_off);
  serve<Cmd::Reclaim>(d, s, reclaim);
  serve<Cmd::Billing>(d, s, billing_command);
  serve<Cmd::Skipped>(d, s, skipped_reply);
  serve<Cmd::Restore>(d, s, restore);
  serve<Cmd::Versions>(d, s, versions_reply);
  serve<Cmd::Activity>(d, s, activity_command);
  serve<Cmd::DriveAdd>(d, s, drive_add);
  serve<Cmd::Snapshots>(d, s, snapshots_reply);
  serve<Cmd::Footprint>(d, s, footprint_command);
  serve<Cmd::Conditions>(d, s, conditions);
  serve<Cmd::DriveSkip>(d, s, drive_skip);
  serve<Cmd::QuietHours>(d, s, set_quiet_hours);
  serve<Cmd::IncludeAdd>(d, s, include_add);
  serve<Cmd::ExcludeAdd>(d, s, exclude_add);
  serve<Cmd::TrustClock>(d, s, trust_clock);
  // Nothing on Linux keeps the agent out of protected folders: access was
  // noted as granted at start, so there is nothing to test again.
  serve<Cmd::AccessCheck>(d, s, status);
  serve<Cmd::RestoreFile>(d, s, restore_one);
  serve<Cmd::NetworkBlock>(d, s, block_network);
  serve<Cmd::RestorePause>(d, s, restore_pause);
  // Both removals share one handler, while the two adds have one each.
  serve<Cmd::IncludeRemove>(d, s, remove_folder);
  serve<Cmd::ExcludeRemove>(d, s, remove_folder);
  serve<Cmd::UninstallPlan>(d, s, uninstall_plan_command);
  serve<Cmd::RestoreStatus>(d, s, restore_status);
  serve<Cmd::RestoreResume>(d, s, restore_resume);
  serve<Cmd::RestoreCancel>(d, s, restore_cancel);
  serve<Cmd::NetworkUnblock>(d, s, unblock_network);
  serve<Cmd::SettingsAccept>(d, s, settings_accept);
  serve<Cmd::SettingsRestore>(d, s, settings_restore);
  serve<Cmd::DriveNoticeSeen>(d, s, drive_notice_seen);
  serve<Cmd::ContinueAsThisMac>(d, s, continue_as_this_mac);
}

}  // namespace ferrolune::daemon
