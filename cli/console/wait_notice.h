// The waiting notices, so that a command that seems to hang explains
// itself on standard error.
//
// Storage that stops answering while this process waits on it: once the
// wait watch tells it (core/store/wait_watch.h), a line names the storage
// and says that the command keeps waiting, for every store the process
// opens (`tell_storage_stalls`, set up once at the start of a command).
//
// The notice of `check` and `prune` while their request waits on the agent:
// it asks the agent for its status every half second and speaks only when
// the reason to wait appears or changes: a hold first (the pause, until
// when, and that `ferrolune resume` ends it), then storage that
// isn't answering, then "queued behind other work"; a turn with nothing to
// wait for says nothing and lets the same reason be said again later.
// Storage that stays silent is one wait, said once with the time first
// heard, whatever time later statuses give for when it went quiet. An
// agent that is there but slow to answer (busy with many askers) only
// costs the notice a turn; the notice ends the first time no agent is
// there, and otherwise with the process. A command that only waits on the
// agent's answer to a lookup or a restore hears only of storage that isn't
// answering there: the agent's pauses and queue don't hold those back.
//
// Thread-safety: the notice shares nothing with the command's own thread;
// it only asks the agent and writes whole lines to standard error, above
// the command's progress line when one is drawn.
#pragma once

#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agent/shared/storage_wait.h"
#include "core/records/status.h"
#include "platform/clock.h"
#include "platform/sleeper.h"

namespace ferrolune::main {

inline constexpr std::string_view kWaitingQueued = "Waiting for a backup or restore to finish.";

// What holds back a command that waits on a paused agent at `now`: the
// pause, until when and what ends it now; or another hold of backups
// (quiet hours, a metered network...), which `resume` doesn't end.
std::string held_notice(const records::StatusReply& status, uint64_t now);

// "Storage at HOST isn't answering (nothing since 14:05). Ferrolune keeps
// waiting for it; press Ctrl-C to stop."
std::string storage_notice(const daemon::StorageWait& wait, uint64_t now);

// Says each stall of this process's storage on standard error as it begins.
void tell_storage_stalls();

// Which of the agent's reasons to wait hold back the command.
enum class Waits { kAny, kStorage };

// What a status reply makes the notice say at `now`: nothing when nothing
// waits.
std::optional<std::string> wait_reason(const records::StatusReply& status, uint64_t now,
                                       Waits waits = Waits::kAny);

// What one turn's status request heard.
struct Heard {
  enum class From { kAgent, kSilence, kNobody };
  From from = From::kNobody;
  records::StatusReply status;  // what the agent said, when it answered

  static Heard answer(records::StatusReply status) { return {From::kAgent, std::move(status)}; }
  static Heard silence() { return {From::kSilence, {}}; }
};

// The notice's loop with its sleep, its status request and its output line
// given; returns once no agent is there.
void wait_notice(const platform::Sleeper& sleeper, const std::function<Heard()>& ask_status,
                 const std::function<void(std::string_view)>& say,
                 const platform::Clock& clock = platform::system_clock(),
                 Waits waits = Waits::kAny);
// The same against this user's agent, writing to standard error.
void wait_notice(Waits waits);

// Starts `wait_notice` on a detached thread; the caller goes on at once.
void spawn_wait_notice(Waits waits = Waits::kAny);

}  // namespace ferrolune::main
