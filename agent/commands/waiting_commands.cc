#include "agent/commands/waiting_commands.h"

#include <utility>

#include <fmt/format.h>

#include "agent/commands/gate.h"
#include "agent/commands/pause_budget.h"
#include "agent/commands/report_commands.h"
#include "agent/commands/reply.h"
#include "agent/shared/client.h"
#include "agent/shared/footprint.h"
#include "agent/shared/paused_note.h"
#include "agent/state/hold.h"
#include "core/json/json_record.h"
#include "core/records/command.h"
#include "core/state/loader.h"

namespace ferrolune::daemon {
namespace {

WaitingPlace place_of(const WaitingContext& c) {
  return WaitingPlace{*c.keys, c.home, *c.anchor, c.version, c.clock->unix_seconds(), c.clock};
}

ReportPlace report_of(const WaitingContext& c) {
  return ReportPlace{*c.keys, c.home, *c.clock, c.version};
}

records::StatusReply status_of(const WaitingContext& c) {
  return waiting_status(place_of(c), *c.waiting);
}

void set_pause(const WaitingContext& c, std::optional<uint64_t> until) {
  pause_while_waiting(place_of(c), *c.waiting, until);
}

// What holds the pass a `run` asks for: the pause while one is in force, as
// the running agent says it, else the backup not being open: storage that
// refused the keys said as the status says it, a backup folder that isn't
// there or a full disk by what is waited for.
records::Hold run_hold(const WaitingContext& c) {
  const uint64_t now = c.clock->unix_seconds();
  Result<std::filesystem::path> folder = config::app_support_dir(c.home);
  HoldInputs paused;
  if (folder) paused.pause = read_paused_until(*folder, *c.keys, *c.anchor, now);
  if (std::optional<records::Hold> hold = hold_shown(decide_hold(paused, now), false, {})) {
    return *hold;
  }
  if (storage_failed(*c.waiting) && c.waiting->trouble.load() == StorageTrouble::kKeysRefused) {
    return records::Hold{fmt::format("{} {}", waiting_reason(*c.waiting), kRunWhenKeysTaken),
                         std::string(kWaitingForStorage), std::nullopt};
  }
  std::string_view note = kRunWhenStorageAnswers;
  if (c.waiting->disk_full.load()) {
    note = kRunWhenDiskHasRoom;
  } else if (c.waiting->folder_away.copy()) {
    // A folder that isn't there answers nothing: it is waited for, not storage.
    note = kRunWhenFolderIsBack;
  }
  return records::Hold{std::string(note), std::string(kWaitingForStorage), std::nullopt};
}

}  // namespace

// Taken and kept: the backup is tried again at once, and the pass runs once
// it opens, a full walk when any `run` kept meanwhile asked for one.
WaitingRun::Reply answer_waiting(WaitingRun, const WaitingContext& context,
                                 const WaitingRun::Request& request, const Asking&) {
  context.waiting->run_asked.update([&](std::optional<bool>& full) {
    full = full.value_or(false) || request.full == true;
  });
  ask_to_try_now(*context.waiting);
  return records::RunReply{run_hold(context), true, std::nullopt};
}

WaitingQuit::Reply answer_waiting(WaitingQuit, const WaitingContext&, const WaitingQuit::Request&,
                                  const Asking&) {
  return quit();
}

// A pause from the app lasts the minutes asked for, or until resumed; one
// from any other program is held to the budget the running agent keeps.
WaitingPause::Reply answer_waiting(WaitingPause, const WaitingContext& context,
                                   const WaitingPause::Request& request, const Asking& asking) {
  const uint64_t now = context.clock->unix_seconds();
  if (!asking.peer_not_app || !request.minutes) {
    set_pause(context, pause_end(now, request.minutes));
    return status_of(context);
  }
  const std::filesystem::path folder = FL_TRY(config::app_support_dir(context.home));
  const OutsidePauseNote note{folder, *context.keys, *context.anchor};
  FL_CHECK(grant_outside_pause(note, now, *request.minutes,
                               [&](uint64_t until) { set_pause(context, until); }));
  return status_of(context);
}

WaitingStatus::Reply answer_waiting(WaitingStatus, const WaitingContext& context,
                                    const WaitingStatus::Request&, const Asking&) {
  return status_of(context);
}

WaitingResume::Reply answer_waiting(WaitingResume, const WaitingContext& context,
                                    const WaitingResume::Request&, const Asking&) {
  set_pause(context, std::nullopt);
  return status_of(context);
}

WaitingDoctor::Reply answer_waiting(WaitingDoctor, const WaitingContext& context,
                                    const WaitingDoctor::Request& request, const Asking&) {
  json::Value status = FL_TRY(json::serialize_value(status_of(context)));
  return doctor_reply(report_of(context), std::move(status), request);
}

WaitingBilling::Reply answer_waiting(WaitingBilling, const WaitingContext& context,
                                     const WaitingBilling::Request&, const Asking&) {
  return billing_reply(context.home);
}

WaitingActivity::Reply answer_waiting(WaitingActivity, const WaitingContext& context,
                                      const WaitingActivity::Request& request, const Asking&) {
  return activity_reply(report_of(context), request);
}

WaitingFootprint::Reply answer_waiting(WaitingFootprint, const WaitingContext& context,
                                       const WaitingFootprint::Request&, const Asking&) {
  return footprint(context.home);
}

// Nothing is tested while the backup isn't open: the status is the answer.
WaitingAccessCheck::Reply answer_waiting(WaitingAccessCheck, const WaitingContext& context,
                                         const WaitingAccessCheck::Request&, const Asking&) {
  return status_of(context);
}

WaitingUninstallPlan::Reply answer_waiting(WaitingUninstallPlan, const WaitingContext& context,
                                           const WaitingUninstallPlan::Request&, const Asking&) {
  return uninstall_plan_reply(context.home);
}

// Each attempt to open the backup loads the settings afresh, so what is
// accepted here is what the next one opens; that one comes at once, since
// the settings accepted are likely what the person changed to reach the
// backup.
WaitingSettingsAccept::Reply answer_waiting(WaitingSettingsAccept, const WaitingContext& context,
                                            const WaitingSettingsAccept::Request&,
                                            const Asking&) {
  FL_CHECK(config::accept_settings(*context.keys, context.home));
  // Why the last attempt failed was about the settings just replaced.
  context.waiting->trouble = StorageTrouble::kNone;
  context.waiting->reason.set(std::string(kAcceptedReason));
  ask_to_try_now(*context.waiting);
  return status_of(context);
}

WaitingSettingsRestore::Reply answer_waiting(WaitingSettingsRestore,
                                             const WaitingContext& context,
                                             const WaitingSettingsRestore::Request&,
                                             const Asking&) {
  FL_CHECK(config::put_back_chosen(*context.keys, context.home));
  return status_of(context);
}

WaitingRouter::WaitingRouter(WaitingContext context)
    : context_(std::make_shared<const WaitingContext>(std::move(context))) {
  route_waiting_commands<records::kCommands>(table_, context_);
}

json::Value WaitingRouter::answer(std::string_view line, bool peer_not_app) const {
  Result<records::Command> request = records::read_command(line);
  peer_not_app = asked_from_outside(peer_not_app, request);
  if (auto refused = gate_request(peer_not_app, request)) return std::move(*refused);
  if (!request) return error_reply(std::string(kNotACommand));
  std::optional<records::Cmd> cmd = records::find_command(request->cmd);
  if (!cmd) return unknown_command_reply(request->cmd);
  if (!table_.routed(*cmd)) {
    return error_reply(waiting_refusal(*context_->waiting, *context_->clock));
  }
  return table_.answer_request(*cmd, Request{std::move(*request), peer_not_app});
}

}  // namespace ferrolune::daemon
