#include "cli/commands/check.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "agent/shared/open_local.h"
#include "agent/shared/outcome_notes.h"
#include "agent/shared/upkeep.h"
#include "base/by_cause.h"
#include "base/plural.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/job_progress_line.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "cli/console/wait_notice.h"
#include "core/records/shapes.h"
#include "core/upkeep/check.h"
#include "platform/clock.h"

namespace ferrolune::main {

using cli::print;

namespace {

constexpr size_t kCorruptShown = 10;
constexpr std::string_view kAcceptInApp =
    "If you moved or restored this backup yourself, accept what's there with `ferrolune "
    "trust`.\n";

Result<records::CheckReply> check_here(double sample, control::Control& control,
                                       upkeep::JobProgress& progress) {
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  check::CheckReport report = FL_TRY(check::check(*repo, control, sample, &progress));
  // Kept as the agent keeps its own checks, for it to show and to time the
  // next one by.
  (void)daemon::note_check(repo->state_folder(), report, platform::system_clock().unix_seconds());
  return records::CheckReply{std::move(report), {}};
}

// A find reads "{what}: {why}"; finds that share the root of their why are
// told once with their count.
std::string corrupt_lines(const std::vector<std::string>& corrupt) {
  std::vector<std::pair<std::string, std::string>> finds;
  finds.reserve(corrupt.size());
  for (const std::string& text : corrupt) {
    const size_t mark = text.find(": ");
    if (mark == std::string::npos) {
      finds.emplace_back(text, std::string());
    } else {
      finds.emplace_back(text.substr(0, mark), text.substr(mark + 2));
    }
  }
  const std::string out = lines_by_cause(finds, "finds", kCorruptShown);
  return out.empty() ? out : out.substr(1) + "\n";
}

// Things that share one fault on one line: the first few named, the rest
// counted, so that a storage emptied of hundreds of packs reads as one fact.
std::string shared_fault_line(std::string_view fault, const std::vector<std::string>& things) {
  if (things.empty()) return {};
  const size_t named = std::min(things.size(), 1 + kExamplesOfACause);
  std::string out = fmt::format("{}: {}", fault,
                                fmt::join(things.begin(), things.begin() + named, ", "));
  if (things.size() > named) out += fmt::format(" and {} more", things.size() - named);
  return out + "\n";
}

// The saved files that damaged packs hold pieces of, named one a line,
// the rest counted.
std::string damaged_files_lines(const check::CheckReport& r) {
  if (r.damaged_files.empty()) return {};
  std::string out =
      "Damaged packs hold pieces of these saved files, so restoring them fails until the next "
      "backup stores them again, which it does for each one whose original is still on this "
      "computer:\n";
  for (const std::string& file : r.damaged_files) out += "  " + file + "\n";
  const uint64_t total = std::max<uint64_t>(r.damaged_files_total.value_or(0),
                                            r.damaged_files.size());
  if (total > r.damaged_files.size()) {
    out += fmt::format("  and {} more\n", total - r.damaged_files.size());
  }
  return out;
}

}  // namespace

std::string check_text(const check::CheckReport& r, bool* problems) {
  std::string out = fmt::format("{}, {} referenced, {} read, {} decrypted and verified.\n",
                                plural::count(r.snapshots, "snapshot", "snapshots"),
                                plural::count(r.blobs_referenced, "piece", "pieces"),
                                plural::count(r.packs_read, "pack", "packs"),
                                plural::count(r.blobs_verified, "piece", "pieces"));
  *problems = r.missing_blobs != 0 || r.packs_missing != 0 || !r.corrupt.empty() ||
              !r.unreadable.empty() || !r.vanished.empty() || r.rolled_back.has_value();
  if (!*problems) return out + "Everything checks out.\n";
  out += fmt::format("Problems: {} missing, {} gone, {} corrupt.\n", r.missing_blobs,
                     plural::count(r.packs_missing, "pack", "packs"), r.corrupt.size());
  out += corrupt_lines(r.corrupt);
  out += damaged_files_lines(r);
  if (r.rolled_back) {
    out += fmt::format(
        "{}. It may have been rolled back. If you moved or restored it yourself, accept what's "
        "there with `ferrolune trust`.\n",
        *r.rolled_back);
  }
  out += shared_fault_line("In storage but not readable with this key, so left out",
                           r.unreadable);
  out += shared_fault_line(
      "Gone from storage, and no computer that pruned this backup said it took it", r.vanished);
  if (!r.vanished.empty()) out += kAcceptInApp;
  return out;
}

Result<void> check_command(double sample) {
  // Before the notice's thread, so that only the waiting thread takes them.
  const Stopping stopping = stop_work_on_signals();
  spawn_wait_notice();
  // A sample that isn't finite is sent as none: the agent then takes its own.
  const std::optional<double> asked = std::isfinite(sample) ? std::optional(sample) : std::nullopt;
  const records::CheckReply reply = FL_TRY(ask_or_here_showing<records::Cmd::Check>(
      {asked}, kCheckingWord, stopping, [&](upkeep::JobProgress& progress) {
        return check_here(sample, *stopping.control, progress);
      }));
  if (!reply.report) return fail(Error::text(reply.outcome.error.value_or("")));
  bool problems = false;
  print(check_text(*reply.report, &problems));
  if (problems) {
    // The lines above are the whole answer: no error line follows them.
    std::fflush(stdout);
    std::_Exit(1);
  }
  return {};
}

}  // namespace ferrolune::main
