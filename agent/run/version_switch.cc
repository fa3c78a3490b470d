/*
 * Two detached threads end in a restart here: a watcher that loops from noticing a changed program
 * to trying it, and a one-off that carries the current program on afresh. Both first wait in
 * wait_until_idle, which keeps putting a new busy_now reading to holds_switch_back. The watcher
 * keeps its record of failed files in a local that lives as long as its loop and is passed into
 * every switch. The restart_waiting flag is raised before that wait and lowered again on the
 * outcomes that keep the running version.
 */
#include "agent/run/version_switch.h"

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "agent/run/agent.h"
#include "agent/run/threads.h"
#include "agent/shared/after_reply.h"
#include "agent/shared/client.h"
#include "agent/state/upkeep_failure.h"
#include "core/state/activity.h"
#include "platform/clock.h"
#include "update/this_program.h"
#include "update/version_watch.h"

namespace ferrolune::daemon {
namespace {

using Clock = std::chrono::steady_clock;

// Tries are a second apart, so the program has about a minute to reappear.
constexpr int kTriesForTheProgram = 60;

// The time is counted from the start of this wait, not of the pass: a pass running throughout is
// let go after about twelve looks of 5 s.
void wait_until_idle(AgentState& state, const SwitchSeams& seams) {
  const auto since = Clock::now();
  while (holds_switch_back(busy_now(state), Clock::now() - since)) seams.sleep(kBusyLook);
}

// The flag drops before the announcement, so whoever reacts to it finds no restart waiting. With
// an empty slot only the flag changes.
void settle_without_restart(update::Update& update, AgentSlot& slot) {
  update.restart_waiting = false;
  if (auto state = slot.copy()) state->announce();
}

// Waits for the program to be back at its path after a replacement.
bool program_is_back(const std::filesystem::path& exe) {
  std::error_code ec;
  for (int i = 0; i < kTriesForTheProgram; ++i) {
    if (std::filesystem::exists(exe, ec)) return true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return false;
}

// Needs both exe() and app() set, which start_version_watch checks. A return from the loop ends
// the watching for the rest of the process.
void watch_versions(update::Update& update, AgentSlot& slot, std::shared_ptr<StopSlot> stop,
                    logs::Logs& logs) {
  const std::filesystem::path paths[] = {*update.exe(), update.app()->path};
  update::Tried tried;
  const SwitchSeams seams = real_switch_seams(std::move(stop));
  for (;;) {
    auto may_try = [&] {
      return update::new_version_present(update) &&
             tried.may_try(update::stamp_of(*update.exe()), Clock::now());
    };
    std::optional<std::chrono::milliseconds> at_most;
    if (auto left = tried.wait_left(Clock::now())) {
      // Rounded up, so the wait can't end just short of the time left: 1.2 ms becomes 2 ms.
      at_most = std::chrono::ceil<std::chrono::milliseconds>(*left);
    }
    if (!update::watch_for_new_version(paths, may_try, at_most)) return;
    if (!program_is_back(*update.exe())) return;
    if (!update::stamp_of(*update.exe())) return;
    // Asked again because the wait for the program may have taken up to a minute, and the file may
    // have changed meanwhile.
    if (may_try()) switch_to_new_version(update, slot, logs, tried, seams);
  }
}

}  // namespace

// The order matters: restores hold even while paused, and a pause then releases both jobs and
// passes. A job holds without limit; a pass alone holds at 59 s but not at 60 s.
bool holds_switch_back(const Busy& busy, Clock::duration waited) {
  if (busy.restore || busy.file_restores > 0) return true;
  if (busy.paused) return false;
  if (busy.job) return true;
  return busy.backing_up && waited < kPassHoldsAtMost;
}

// The fields are read one after another, so they needn't all describe the same moment.
Busy busy_now(AgentState& state) {
  Busy busy;
  busy.restore = state.restore.read([](const records::RestoreStatus& r) { return r.active; });
  busy.file_restores = state.file_restores.load();
  busy.paused = state.backup_control->state() == control::State::Paused;
  busy.job = state.job.copy().has_value();
  busy.backing_up = state.status.read([](const StatusGroup& s) { return s.state == kBackingUp; });
  return busy;
}

SwitchSeams real_switch_seams(std::shared_ptr<StopSlot> stop) {
  return SwitchSeams{
      .sleep = [](std::chrono::seconds s) { std::this_thread::sleep_for(s); },
      .restart =
          [stop = std::move(stop)](const std::filesystem::path& program) {
            // The program to carry on into is handed over before quit() is called, so it is
            // already set when the stop begins.
            if (!runs_as_launch_agent()) stop->replace_with(program);
            (void)quit();
          },
      .health_limit = std::chrono::seconds(60),
  };
}

void switch_to_new_version(update::Update& update, AgentSlot& slot, logs::Logs& logs,
                           update::Tried& tried, const SwitchSeams& seams) {
  update.restart_waiting = true;
  if (auto state = slot.copy()) {
    state->announce();
    wait_until_idle(*state, seams);
  }
  // Taken before the try, which may change what lies at that path, so a failure is booked against
  // the file actually tried.
  const auto stamp = update::stamp_of(*update.exe());
  auto outcome = update::try_new_version(update, platform::system_clock().unix_seconds(),
                                         seams.health_limit);
  switch (outcome.kind) {
    case update::SwitchOutcome::Kind::Restart:
      logs.say("update", fmt::format("restarting into {}", outcome.version));
      seams.restart(*update.exe());
      return;
    case update::SwitchOutcome::Kind::WentBack: {
      const auto& w = *outcome.went_back;
      const std::string text =
          fmt::format("Went back to version {} from {}, because {}.", w.to, w.from, w.why);
      logs.say("update", text);
      // The slot is read anew, since the agent may have come up during the try.
      if (auto state = slot.copy()) record_activity(*state, activity::update(text));
      settle_without_restart(update, slot);
      return;
    }
    case update::SwitchOutcome::Kind::Failed:
      logs.say("update", outcome.message);
      // Without a stamp there is no file to book the failure against.
      if (stamp) tried.failed(*stamp, Clock::now());
      settle_without_restart(update, slot);
      return;
  }
}

// The state must be owned by a shared_ptr; the copy held here keeps it alive for the detached
// thread.
void restart_when_idle(AgentState& state, std::shared_ptr<StopSlot> stop) {
  static std::atomic<bool> asked{false};
  if (asked.exchange(true)) return;
  // Once the asker has its answer: a restart at once would cut it off.
  after_reply([held = state.shared_from_this(), stop = std::move(stop)] {
    const bool spawned = spawn_detached(
        "", [held, stop] {
          const SwitchSeams seams = real_switch_seams(stop);
          wait_until_idle(*held, seams);
          held->logs->say("settings", "starting afresh to open the backup as now accepted");
          // The same program carries on in this process, under a service
          // manager too: the agent's lock stays taken all along but for the
          // exec itself, so front ends wait for it rather than stand in for
          // it meanwhile (agent/shared/client.h).
          stop->replace_with(codesign::this_program().path);
          (void)quit();
        },
        held->logs);
    // Lets a later request try again when no thread could be started.
    if (!spawned) asked = false;
  });
}

void start_version_watch(std::shared_ptr<update::Update> update, std::shared_ptr<AgentSlot> slot,
                         std::shared_ptr<StopSlot> stop, std::shared_ptr<logs::Logs> logs) {
  if (!update || !update->app() || !update->exe()) return;
  (void)spawn_detached(
      "", [update, slot, stop, logs] { watch_versions(*update, *slot, stop, *logs); }, logs);
}

}  // namespace ferrolune::daemon
