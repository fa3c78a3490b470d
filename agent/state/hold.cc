/*
 * Decides from copied inputs whether backups are held, and carries the decision over to the run
 * control. The path is the same for each caller: hold_inputs copies the groups, decide_hold picks
 * one reason, and apply_hold announces it, pauses or resumes, and sets the pace. Code that changes
 * an input therefore stores it first and calls apply_hold after, as set_pause and on_power_change
 * do. hold_now takes the same decision for replies but changes nothing.
 */
#include "agent/state/hold.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/shared/paused_note.h"
#include "agent/state/settings_note.h"
#include "core/state/quiet_hours.h"

namespace ferrolune::daemon {

namespace {

HoldReason reason(std::string_view key, std::string note,
                  std::optional<uint64_t> until = std::nullopt) {
  return HoldReason{std::string(key), std::move(note), until};
}

// Without a known current network nothing counts as blocked. The match is on the id; the name only
// goes into the text.
std::optional<HoldReason> blocked_here(const NetworksGroup& networks) {
  if (!networks.current) return std::nullopt;
  for (const config::BlockedNetwork& b : networks.blocked) {
    if (b.id == *networks.current) {
      return reason(kBlockedNetwork,
                    fmt::format("You've blocked {}, so backups are waiting for another network. "
                                "They start again by themselves.",
                                b.name));
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> pause_until(AgentState& state) {
  MutexLock lock(state.pause.mutex);
  return state.pause.until;
}

// Each copy is taken under its own lock, so the inputs may come from slightly different moments. A
// change that lands in between is picked up by the apply_hold that follows it.
HoldInputs hold_inputs(AgentState& state) {
  HoldInputs in;
  in.pause = pause_until(state);
  in.maker = state.maker_hold.copy();
  in.conditions = state.conditions.copy();
  in.networks = state.networks.copy();
  in.quiet_hours = state.quiet_hours.copy();
  return in;
}

}  // namespace

// The order of the tests decides which reason is shown when several apply: a paused computer that
// also runs hot reports the pause. kNoEnd has to be tested before the general pause, or it would
// be written out as a clock time.
std::optional<HoldReason> decide_hold(const HoldInputs& in, uint64_t now) {
  if (in.pause && *in.pause == kNoEnd) {
    return reason(kPaused, "Paused. Everything that changes gets backed up when you resume.");
  }
  // The end isn't compared with `now`, unlike the maker's below: a pause holds for as long as the
  // value is set, even once its time has passed.
  if (in.pause) {
    // A pause with an end says when, so nobody resumes one that ends soon anyway.
    return reason(kPaused,
                  fmt::format("Paused until {}. Backups start again by themselves.",
                              schedule::moment_text(*in.pause, now)),
                  in.pause);
  }
  // The end itself is already free: with `until` at 1000, the hold applies at 999 and no longer at
  // 1000.
  if (in.maker && now < in.maker->until) {
    return reason(kStoppedByFerrolune,
                  fmt::format("Ferrolune has held backups for now. {} They start again by "
                              "themselves, and restores still work.",
                              in.maker->note),
                  in.maker->until);
  }
  if (in.conditions.thermal_serious) {
    return reason(kHot,
                  "This computer is running hot, so backups are waiting for it to cool down. "
                  "Nothing needs doing.");
  }
  if (in.conditions.expensive_network || in.conditions.constrained_network) {
    return reason(kMeteredNetwork,
                  "This network is metered, so backups are waiting for another one. Nothing "
                  "needs doing.");
  }
  if (auto blocked = blocked_here(in.networks)) return blocked;
  if (in.quiet_hours && config::in_window(*in.quiet_hours, now)) {
    return quiet_hours_hold(*in.quiet_hours, now);
  }
  return std::nullopt;
}

// Says what holds, since a person who asked for a backup hears only this,
// and how to let backups run before the window ends.
HoldReason quiet_hours_hold(const config::Window& window, uint64_t now) {
  return reason(kQuietHours,
                fmt::format("Quiet hours hold backups until {}; then they start again by "
                            "themselves. `ferrolune quiet-hours off` turns quiet hours off and "
                            "lets them run now.",
                            window.end.fmt()),
                config::next_change(window, now));
}

uint64_t upload_cap(uint64_t user_limit, bool on_battery_or_low_power) {
  if (!on_battery_or_low_power) return user_limit;
  // Zero stands for no limit, so a plain minimum would lift the cap instead of applying it. On
  // battery 0 becomes 2,000,000, 5,000,000 becomes 2,000,000, and 500,000 stays as it is.
  return user_limit == 0 ? kBatteryCap : std::min(user_limit, kBatteryCap);
}

uint64_t pause_end(uint64_t now, std::optional<uint64_t> minutes) {
  if (!minutes) return kNoEnd;
  uint64_t seconds = 0;
  uint64_t end = 0;
  // At 1000, 30 minutes give 1000 + 1800 = 2800. Without the checks a huge number of minutes would
  // wrap round to a small time, and the pause would seem to be over already.
  if (__builtin_mul_overflow(*minutes, uint64_t{60}, &seconds) ||
      __builtin_add_overflow(now, seconds, &end)) {
    return kNoEnd;
  }
  return end;
}

std::optional<records::Hold> hold_shown(const std::optional<HoldReason>& hold, bool settings_hold,
                                        const std::optional<std::string>& settings_note) {
  // records::Hold takes the note before the key, HoldReason the key before the note. Both are
  // strings, so a mix-up would still compile.
  if (hold) return records::Hold{hold->note, hold->key, hold->until};
  if (!settings_hold) return std::nullopt;
  return records::Hold{
      "Backups are waiting for this to be put right. " + settings_note.value_or(""),
      std::string(kSettings), std::nullopt};
}

std::optional<HoldReason> hold_reason(AgentState& state) {
  return decide_hold(hold_inputs(state), state.now());
}

bool apply_hold(AgentState& state) {
  // One set of inputs serves the whole call, so the decision, the battery pacing and the pause
  // shown in the status agree with each other.
  HoldInputs in = hold_inputs(state);
  const bool slow = in.conditions.on_battery || in.conditions.low_power;
  std::optional<HoldReason> hold = decide_hold(in, state.now());

  std::optional<std::string> key;
  if (hold) key = hold->key;
  // Comparing and storing under one lock lets just one of two simultaneous callers see the change.
  // Only the key counts: moving a pause's end from 10 to 20 minutes away keeps "paused" and
  // returns false.
  bool changed = state.announced_hold.update([&](std::optional<std::string>& announced) {
    if (announced == key) return false;
    announced = key;
    return true;
  });
  if (changed) {
    state.logs->say("hold", key.value_or("over"));
    state.announce();
  }

  if (hold) {
    state.backup_control->pause();
    state.progress.let_go_of_view();
  } else {
    state.backup_control->resume();
  }
  // Set on every call, held or not, because the limit or the power state may have changed while
  // the key stayed the same.
  state.backup_control->set_upload_limit(upload_cap(state.upload_limit.load(), slow));
  state.status.update([&](StatusGroup& s) { s.paused_until = in.pause; });
  return changed;
}

std::optional<records::Hold> hold_now(AgentState& state) {
  std::optional<HoldReason> hold = hold_reason(state);
  const bool held_by_settings = !hold && state.settings_hold.load();
  return hold_shown(hold, held_by_settings,
                    held_by_settings ? settings_note(state.home) : std::nullopt);
}

void set_pause(AgentState& state, std::optional<uint64_t> until) {
  {
    // The lock covers the assignment alone. apply_hold below takes the same mutex through
    // pause_until, so it must be free again by then.
    MutexLock lock(state.pause.mutex);
    state.pause.until = until;
  }
  state.pause.changed.notify_all();
  const keys::Keys& keys = state.repo->keys();
  write_paused_until(state.state_folder(), keys, *state.anchor, until);
  sync_paused_by_others(state.state_folder(), keys, *state.anchor, until, state.now());
  apply_hold(state);
}

void on_power_change(AgentState& state, const surroundings::Power& reading) {
  const bool changed = state.conditions.update([&](ConditionsGroup& c) {
    // Only the three power fields are compared and written; the network flags in the same group
    // keep their values.
    if (surroundings::Power{c.on_battery, c.low_power, c.thermal_serious} == reading) return false;
    c.on_battery = reading.on_battery;
    c.low_power = reading.low_power;
    c.thermal_serious = reading.thermal_serious;
    return true;
  });
  // The status reply shows power and its pacing even when nothing is held.
  if (!apply_hold(state) && changed) state.announce();
}

void wake_timer(AgentState& state) {
  // Nothing is written here, yet the lock matters: it keeps the notification from falling between
  // a waiter's look at the state and its going to sleep, where it would be lost.
  MutexLock lock(state.pause.mutex);
  state.pause.changed.notify_all();
}

}  // namespace ferrolune::daemon
