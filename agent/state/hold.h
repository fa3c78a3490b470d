// Whether backups may run now and, when not, why: the hold. The answer is
// never stored; it is worked out again from its inputs at every call, so a
// quiet-hours window or a maker's hold ends by itself at its boundary and an
// announcement at that moment only makes the change visible.
//
// The reasons, first match wins: paused, stopped by the maker (while now is
// before its end), hot, a metered network, a blocked network, quiet hours.
// A hold pauses the backup run control, so passes and the upkeep under it
// wait; restores have a control of their own and are never held.
//
// The pure rules (`decide_hold`, `quiet_hours_hold`, `upload_cap`,
// `pause_end`, `hold_shown`) take the time and copied inputs, so they are
// exact in tests. The operations on the state read each group under its own
// lock, one after another (pause, maker's hold, conditions, networks, quiet
// hours), never two at once.
//
// Thread-safety: any agent thread may call these. Two announcements at once
// are ordered by the announced hold's lock: each logs and posts at most once
// per change of the hold's key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/state/agent_state.h"
#include "core/records/settings.h"
#include "core/records/upkeep_shapes.h"
#include "platform/power.h"

namespace ferrolune::daemon {

inline constexpr std::string_view kPaused = "paused";
inline constexpr std::string_view kStoppedByFerrolune = "stopped_by_ferrolune";
inline constexpr std::string_view kHot = "hot";
inline constexpr std::string_view kMeteredNetwork = "metered_network";
inline constexpr std::string_view kBlockedNetwork = "blocked_network";
inline constexpr std::string_view kQuietHours = "quiet_hours";
inline constexpr std::string_view kSettings = "settings";
// The fastest uploads go on battery or in low-power mode, bytes per second.
inline constexpr uint64_t kBatteryCap = 2'000'000;

struct HoldReason {
  std::string key;
  std::string note;
  std::optional<uint64_t> until;  // when the hold ends by itself
  bool operator==(const HoldReason&) const = default;
};

// Everything the hold depends on, copied out of the state.
struct HoldInputs {
  std::optional<uint64_t> pause;  // its end; kNoEnd: until resumed
  std::optional<MakerHold> maker;
  ConditionsGroup conditions;
  NetworksGroup networks;
  std::optional<config::Window> quiet_hours;
};

std::optional<HoldReason> decide_hold(const HoldInputs& in, uint64_t now);

// The quiet-hours reason at `now`, ending at the window's next boundary.
HoldReason quiet_hours_hold(const config::Window& window, uint64_t now);

// The run control's upload limit for the person's limit (0: none).
uint64_t upload_cap(uint64_t user_limit, bool on_battery_or_low_power);

// When a pause of `minutes` asked for at `now` ends: kNoEnd without
// minutes, and for so many that the end would pass the largest time.
uint64_t pause_end(uint64_t now, std::optional<uint64_t> minutes);

// The hold as replies show it: none when nothing holds. While the settings
// hold backups and nothing else does, the "settings" reason with the
// settings note (empty when none).
std::optional<records::Hold> hold_shown(const std::optional<HoldReason>& hold, bool settings_hold,
                                        const std::optional<std::string>& settings_note);

// The hold now, from the state's groups.
std::optional<HoldReason> hold_reason(AgentState& state);

// Works the hold out again and acts on it: logs "hold" with the key, or
// "over", and posts "com.ferrolune.status" when the key changed; pauses the
// backup run control and lets go of the pass's local snapshot while held,
// resumes it otherwise (every call); paces uploads; copies the pause into
// the status group. Called after every change of an input. True when it
// announced a change.
bool apply_hold(AgentState& state);

// hold_shown of the state now; reads the settings only when they hold.
std::optional<records::Hold> hold_now(AgentState& state);

// Sets the pause until `until` (kNoEnd: until resumed), or clears it with
// none: wakes the timer, keeps the paused-until note, ends outside pauses
// that no longer hold, then applies the hold. Never fails.
void set_pause(AgentState& state, std::optional<uint64_t> until);

// A new power reading (surroundings::sys::power_now): on battery, low power
// and hot go into the conditions, then the hold is applied. A reading that
// differs from the last is announced once, by the hold when it changed the
// hold, else here; the same reading again is not announced.
void on_power_change(AgentState& state, const surroundings::Power& reading);

// Wakes whoever waits on the pause's condition variable (the timer).
void wake_timer(AgentState& state);

}  // namespace ferrolune::daemon
