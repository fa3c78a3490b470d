/*
 * Words a job's pack counters as a line. Live counters and a status reply both end in packs_text;
 * the agent's path fetches a status first and hands it to the reply overload.
 */
#include "cli/console/job_progress_line.h"

#include "cli/console/progress_line.h"
#include "core/records/shapes.h"

namespace ferrolune::main {
namespace {

std::optional<std::string> packs_text(uint64_t done, uint64_t total, uint64_t bytes_done,
                                      uint64_t bytes_total) {
  if (total == 0) return std::nullopt;
  return done_of_total(done, total, "pack", "packs", bytes_done, bytes_total);
}

}  // namespace

std::optional<std::string> packs_so_far(const upkeep::JobProgress& p) {
  // Each counter is loaded on its own, so the four may come from slightly different moments.
  return packs_text(p.packs_done.load(), p.packs_total.load(), p.bytes_done.load(),
                    p.bytes_total.load());
}

std::optional<std::string> packs_so_far(const records::StatusReply& status,
                                        std::string_view word) {
  // The last test also guards the dereference of job_progress below.
  if (status.state != word || status.queued || !status.job_progress) return std::nullopt;
  const records::JobProgressShown& p = *status.job_progress;
  return packs_text(p.packs_done, p.packs_total, p.bytes_done, p.bytes_total);
}

std::optional<std::string> agent_packs_so_far(std::string_view word) {
  std::optional<Answer<records::Cmd::Status>> status = ask_to_show<records::Cmd::Status>({});
  // Without an answer there is no text, so the line drawn last stays.
  if (!status) return std::nullopt;
  return packs_so_far(status->read, word);
}

}  // namespace ferrolune::main
