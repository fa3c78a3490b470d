// The progress line of `check` and `prune`: how far the job has got with
// its packs, from its counters when it runs in this process, or from the
// agent's status when the agent runs it.
//
// The status shows the counters of whichever upkeep job holds the agent's
// job slot; the line shows them only while that job is of the command's
// kind and not waiting its turn, so that a command never passes off another
// job's progress as its own.
//
// Thread-safety: no state; the agent is asked on a connection of each
// call's own, never on the connection the command's request waits on.
// `ask_or_here_showing` is for the main thread, as `ask_or_here` is.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console/ask.h"
#include "cli/console/progress_line.h"
#include "cli/console/stop_signals.h"
#include "core/records/status.h"
#include "core/upkeep/job_progress.h"

namespace ferrolune::main {

// The agent's state words while it checks and while it prunes.
inline constexpr std::string_view kCheckingWord = "verifying";
inline constexpr std::string_view kPruningWord = "tidying";

// "3 of 40 packs, 12 MB of 160 MB"; none until the job knows its totals.
std::optional<std::string> packs_so_far(const upkeep::JobProgress& progress);

// The same from a status reply, for the job the agent calls `word`.
std::optional<std::string> packs_so_far(const records::StatusReply& status,
                                        std::string_view word);

// The same, asking this user's agent for its status now.
std::optional<std::string> agent_packs_so_far(std::string_view word);

// `ask_or_here` for the upkeep job the agent calls `word`, its progress
// line shown meanwhile at a terminal; `here` is given the counters to keep.
// A stop signal (`stopping`, taken before any thread started) hangs up on
// the agent, or stops the work here; the failure that follows is told as
// the stop.
template <records::Cmd C, class Here>
Result<records::ReplyOf<C>> ask_or_here_showing(const records::RequestOf<C>& request,
                                                std::string_view word, const Stopping& stopping,
                                                Here&& here) {
  upkeep::JobProgress progress;
  std::atomic<bool> runs_here{false};
  const ProgressLine line{.shown = progress_shown(false), .end = LineEnd::kCleared, .text = [&] {
    return runs_here ? packs_so_far(progress) : agent_packs_so_far(word);
  }};
  Result<records::ReplyOf<C>> done = with_progress(
      [&] {
        return ask_or_here<C>(
            request,
            [&] {
              runs_here = true;
              return here(progress);
            },
            config::real_home(), stopping.hang_up.get());
      },
      line);
  if (!done) return fail(stopped_by_signal(std::move(done.error())));
  return done;
}

}  // namespace ferrolune::main
