// The trial of a new version: after it passed its health check and the
// agent restarted into it, it is on trial until its first pass that saves
// a snapshot. Starts that didn't end in a clean stop and passes that failed
// for internal reasons count against it; too many, or no start at all
// within half an hour, and the agent goes back to the version kept before
// it and refuses this one.
//
// The trial lives in the update state and in its note "trial", so it
// outlives restarts; a clean stop sets its start count back to 0.
//
// Thread-safety: the trial is changed only under the update state's own
// lock for it; going back is serialised by the copy lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/logs.h"
#include "update/update.h"

namespace ferrolune::update {

inline constexpr uint32_t kMostStarts = 3;
inline constexpr uint32_t kMostFailedPasses = 3;
inline constexpr std::chrono::seconds kStartWithin{1800};
inline constexpr std::string_view kCouldntStart = "it couldn't get started";

// "it stopped unexpectedly 3 times in a row", "its backups failed 3 times in a row"
std::string too_many_starts();
std::string too_many_failed_passes();

struct StartOutcome {
  enum class Kind { Nothing, OnTrial, GoBack } kind = Kind::Nothing;
  std::string reason;  // for GoBack
  bool operator==(const StartOutcome&) const = default;
};

// The bookkeeping of one agent start, right after the update state is
// loaded: the notice of a recent going back, and the trial.
StartOutcome note_start(Update& update, uint64_t now);
// A clean stop: the trial's starts back to 0.
void clear_starts(Update& update);
// After a failed pass that counts against the version: the reason to go
// back, when it failed too often.
std::optional<std::string> failed_pass(Update& update);
// After a pass that saved a snapshot: the trial ends, the version is good
// and a copy of it is kept (once).
void good_pass(Update& update);

// Whether version `a` comes before `b`: dot-separated parts compared in
// turn, as numbers where both are digits only, else as text; a version that
// is the start of another comes first ("1.2" before "1.2.1").
bool older_version(std::string_view a, std::string_view b);
// What the trial of `version` that passed is logged as: "Updated to version
// {}.", or, where the version good before it (`good_before`) is newer,
// "Went to the older version {} from {}.", so that a move back by hand
// doesn't read as an update.
std::string trial_passed_text(std::string_view version,
                              const std::optional<std::string>& good_before);

// How the process ends after going back, so the service manager starts the
// version now in place: with status 1.
using EndProcess = std::function<void(int status)>;

// Goes back, logs and records it, and ends the process; returns only when
// going back failed, after logging why.
void go_back_now(Update& update, std::string_view reason, bool for_good, uint64_t now,
                 logs::Logs& logs, const EndProcess& end);

// The watchdog: after `wait`, goes back when the agent has not started.
void trial_watchdog(std::chrono::seconds wait, const std::atomic<bool>& started, Update& update,
                    logs::Logs& logs, const EndProcess& end,
                    const std::function<void(std::chrono::seconds)>& sleep);

}  // namespace ferrolune::update
