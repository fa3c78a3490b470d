#include "cli/commands/resume.h"

#include "base/visible.h"
#include "cli/commands/status.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "core/records/shapes.h"

namespace ferrolune::main {
namespace {

// What holds backups that resuming can't end, as `status` words it: a hold
// of another kind, or what an agent kept from backing up waits for. A pass
// that failed holds nothing: the next one runs anyway.
std::string still_holding(const records::StatusReply& after) {
  const std::optional<records::Hold>& hold = after.hold;
  if (hold && hold->note && hold->reason != "paused") return shown_lines(*hold->note);
  const bool kept = after.waiting_for || after.waiting_for_storage.value_or(false);
  if (kept && after.last_error) return shown_lines(*after.last_error);
  if (after.waiting_for) {
    return "Backups are waiting for " + visible::escaped(*after.waiting_for) +
           ". `ferrolune status` says more.\n";
  }
  return {};
}

// Whether the agent's status shows there was no pause to end: only a status
// that reads can say so. An error, or a reply that doesn't read, says
// nothing either way, and the resume that follows may have ended one.
bool shows_no_pause(const json::Value& sent) {
  if (!reply_outcome(sent)) return false;
  Result<records::StatusReply> status = json::deserialize_value<records::StatusReply>(sent);
  return status && !status->paused_until;
}

}  // namespace

std::string resume_text(bool was_paused, const records::StatusReply& after) {
  return (was_paused ? "Resumed.\n" : "Nothing was paused.\n") + still_holding(after);
}

Result<void> resume_command() {
  // Whether there is a pause to end is asked first: the answer to `resume`
  // shows none either way. Any answer is the agent's: resuming is never
  // refused.
  std::optional<Answer<records::Cmd::Status>> before = ask_to_show<records::Cmd::Status>({});
  std::optional<Answer<records::Cmd::Resume>> after;
  if (before) after = ask_to_show<records::Cmd::Resume>({});
  if (!after) {
    cli::print(kAgentNotRunning);
    return {};
  }
  cli::print(resume_text(!shows_no_pause(before->sent), after->read));
  return {};
}

}  // namespace ferrolune::main
