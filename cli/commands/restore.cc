#include "cli/commands/restore.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "agent/shared/lookups.h"
#include "agent/shared/open_local.h"
#include "agent/shared/restore_stopped.h"
#include "base/plural.h"
#include "base/visible.h"
#include "cli/commands/typed_args.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/progress_line.h"
#include "cli/console/stop_signals.h"
#include "cli/console/wait_notice.h"
#include "cli/console/told.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/records/shapes.h"
#include "core/restore/choose.h"

namespace ferrolune::main {

using cli::print;

namespace {

restore::Outcome as_outcome(const records::Outcome& read) {
  if (const auto* w = std::get_if<records::Waiting>(&read)) {
    return restore::Waiting{w->packs_pending, w->packs_total};
  }
  const auto& d = std::get<records::Done>(read);
  return restore::Done{d.files,          d.bytes,          d.not_whole,
                       d.replaced,       d.links,          d.in_place,
                       d.in_place_bytes, d.links_in_place, d.not_whole_paths};
}

struct Restored {
  restore::Outcome outcome;
  std::optional<std::string> from;
  std::optional<std::string> note;
};

// A stopped restore is said in full, the same whoever restored; it stays a
// stop underneath.
Error stopped_failure(const records::RestoreStopped& stopped) {
  return Error::of(Told{stopped_text(stopped)}).caused_by(Error::of(control::Stopped{}));
}

// Nothing is told as restored unless the reply says how it went.
constexpr std::string_view kNoOutcome = "the background agent didn't say how the restore went";

Result<Restored> read_restored(records::RestoreStatus status) {
  if (!status.outcome) return fail("{}", kNoOutcome);
  return Restored{as_outcome(*status.outcome), std::move(status.from), std::move(status.note)};
}

Result<Restored> read_restored(records::FileRestoreReply reply) {
  if (auto* stop = std::get_if<records::StoppedReply>(&reply)) {
    return fail(stopped_failure(stop->stopped));
  }
  auto& done = std::get<records::FileRestored>(reply);
  return Restored{as_outcome(done.outcome), std::move(done.from), std::move(done.note)};
}

Result<Restored> restore_here(const cli::cmd::Restore& c, const std::optional<std::string>& path,
                              const std::filesystem::path& dest, control::Control& control,
                              restore::RestoreProgress& progress) {
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  restore::Chosen chosen = FL_TRY(restore::choose(*repo, c.at));
  Restored done;
  done.note = chosen.note();
  const repo::Snapshot& snapshot = chosen.snapshot;
  done.from = daemon::restored_from(*repo, snapshot, c.at.has_value());
  Result<restore::Outcome> outcome = restore::restore(*repo, snapshot, path, dest, control, progress);
  if (!outcome && outcome.error().has<control::Stopped>()) {
    return fail(stopped_failure(daemon::restore_stopped(progress)));
  }
  done.outcome = FL_TRY(std::move(outcome));
  return done;
}

// Asks the agent to restore (`restore` or `restore_file`), hanging up as
// `hang_up` says; only when no agent answers does `here` restore in this
// process. The agent's answer to a stop says what the restore left, beside
// its error.
template <records::Cmd C, class Here>
Result<Restored> ask_to_restore(const records::RestoreRequest& request, daemon::HangUp& hang_up,
                                Here&& here) {
  std::optional<json::Value> reply = FL_TRY(
      ask_agent_and_wait(records::request_of<C>(request), config::real_home(), &hang_up));
  if (!reply) return here();
  // A stop's answer carries its `error` beside what the restore left.
  if (auto stop = json::deserialize_value<records::StoppedReply>(*reply)) {
    return fail(stopped_failure(stop->stopped));
  }
  std::optional<records::ReplyOf<C>> outcome = FL_TRY(read_reply<C>(std::move(reply)));
  return read_restored(std::move(outcome.value()));
}

// How far a restore has got; nothing to tell until it knows what it
// restores.
std::optional<std::string> restored_so_far(uint64_t files_done, uint64_t files_total,
                                           uint64_t bytes_done, uint64_t bytes_total) {
  if (files_total == 0 && bytes_total == 0) return std::nullopt;
  return done_of_total(files_done, files_total, "file", "files", bytes_done, bytes_total);
}

std::optional<std::string> restored_so_far(const restore::RestoreProgress& p) {
  return restored_so_far(p.files_whole.load(), p.files.load(), p.bytes_done.load(),
                         p.bytes_total.load());
}

// How far the agent has got with this request, asked on a connection of
// its own (the request's must stay untouched: hanging it up stops the
// restore): its restore job when it restores everything, else its restore
// of the same path into the same place.
std::optional<std::string> agent_restored_so_far(const records::RestoreRequest& request) {
  std::optional<Answer<records::Cmd::RestoreStatus>> answer =
      ask_to_show<records::Cmd::RestoreStatus>({});
  if (!answer) return std::nullopt;
  const records::RestoreStatus& status = answer->read;
  if (!request.path) {
    if (!status.active || status.dest != request.dest) return std::nullopt;
    return restored_so_far(status.files_done.value_or(0), status.files_total.value_or(0),
                           status.bytes_done, status.bytes_total);
  }
  for (const records::FileRestoreShown& f : status.file_restores) {
    if (f.dest == request.dest && f.path == request.path) {
      return restored_so_far(f.files_done, f.files_total, f.bytes_done, f.bytes_total);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string stopped_text(const records::RestoreStopped& stopped) {
  if (stopped.files == 0) {
    return "Stopped before any file was restored.\nRunning the same restore again does it.\n";
  }
  std::string out = fmt::format("Stopped with {} of {} restored whole.\n", stopped.whole,
                                files_text(stopped.files));
  out += "Running the same restore again finishes it: it keeps the whole files and redoes the rest.\n";
  if (stopped.partial == 0) return out;
  const std::string folder = stopped.partial_in.value_or("the destination");
  if (stopped.partial == 1) {
    return out + fmt::format(
                     "The 1 file it had begun waits under {} as a hidden {} file; that run "
                     "replaces it.\n",
                     folder, stopped.partial_names);
  }
  return out + fmt::format(
                   "The {} files it had begun wait under {} as hidden {} files; that run "
                   "replaces them.\n",
                   stopped.partial, folder, stopped.partial_names);
}

namespace {

// "12 files, 3 MB", "12 files and 2 links, 3 MB", or "1 link".
std::string restored_count(const restore::Done& done) {
  const std::string links = plural::count(done.links, "link", "links");
  // A link holds no bytes of its own: a restore of links alone tells no size.
  if (done.files == 0 && done.links != 0) return links;
  std::string out = files_text(done.files);
  if (done.links != 0) out += " and " + links;
  return out + ", " + format_size(done.bytes);
}

// "5521 files", "1 link", "5521 files and 116 links": what was found
// already as saved.
std::string found_count(uint64_t files, uint64_t links) {
  const std::string links_text = plural::count(links, "link", "links");
  if (files == 0) return links_text;
  if (links == 0) return files_text(files);
  return files_text(files) + " and " + links_text;
}

// What was written, then the files and links found already as saved,
// which weren't.
std::string restored_line(const restore::Done& done) {
  const uint64_t in_place = std::min(done.in_place, done.files);
  const uint64_t links_in_place = std::min(done.links_in_place, done.links);
  const uint64_t found = in_place + links_in_place;
  const std::string found_text = found_count(in_place, links_in_place);
  if (found != 0 && in_place == done.files && links_in_place == done.links) {
    if (found == 1) {
      return fmt::format("The {} was already as saved, so nothing was written.\n",
                         in_place == 1 ? "1 file" : "1 link");
    }
    return fmt::format("All {} were already as saved, so nothing was written.\n", found_text);
  }
  restore::Done written = done;
  written.files -= in_place;
  written.bytes -= std::min(done.in_place_bytes, done.bytes);
  written.links -= links_in_place;
  std::string out = "Restored " + restored_count(written);
  if (done.replaced == 1) {
    out += "; 1 that was there was replaced";
  } else if (done.replaced > 1) {
    out += fmt::format("; {} that were there were replaced", done.replaced);
  }
  if (found != 0) {
    out += fmt::format("; {} {} already as saved", found_text, plural::agree(found, "was", "were"));
  }
  return out + ".\n";
}

}  // namespace

std::string restore_text(const restore::Outcome& outcome, const std::optional<std::string>& from,
                         const std::optional<std::string>& note) {
  std::string out;
  if (from) {
    out += fmt::format("This computer has no backups of its own, so this is the latest from {}.\n",
                       *from);
  }
  if (note) out += *note + "\n";
  if (const auto* waiting = std::get_if<restore::Waiting>(&outcome)) {
    out += fmt::format("Part of this is in deep storage. {} of {} {} been requested.\n",
                       waiting->packs_pending,
                       plural::count(waiting->packs_total, "piece", "pieces"),
                       plural::agree(waiting->packs_pending, "has", "have"));
    out += "It takes up to 48 hours. Run this same command again then.\n";
    return out;
  }
  const auto& done = std::get<restore::Done>(outcome);
  out += restored_line(done);
  if (done.not_whole != 0) {
    out += fmt::format(
        "{} of them kept changing while they were backed up, so may hold two moments at once. "
        "Open them to check{}\n",
        done.not_whole, done.not_whole_paths.empty() ? "." : ":");
    for (const std::string& path : done.not_whole_paths) {
      out += "  " + visible::escaped(path) + "\n";
    }
    if (!done.not_whole_paths.empty() && done.not_whole > done.not_whole_paths.size()) {
      out += fmt::format("  and {} more\n", done.not_whole - done.not_whole_paths.size());
    }
  }
  return out;
}

Result<void> restore_command(const cli::cmd::Restore& c) {
  if (c.to.empty()) return fail(Error::text(std::string(kEmptyTo)));
  std::filesystem::path dest = std::filesystem::absolute(c.to);
  std::optional<std::string> path;
  if (c.path) path = from_here(*c.path).native();
  // A stop signal stops the restore wherever it runs: here, or in the agent,
  // which stops it once this asker hangs up and still says what it left.
  const Stopping stopping = stop_work_on_signals();
  spawn_wait_notice(Waits::kStorage);
  control::Control& control = *stopping.control;
  daemon::HangUp& hang_up = *stopping.hang_up;
  const records::PointKeys at = point_keys(c.at);
  const records::RestoreRequest request{dest.string(), path, at.seq, at.snapshot, true};
  restore::RestoreProgress progress;
  std::atomic<bool> restoring_here{false};
  auto here = [&] {
    restoring_here = true;
    return restore_here(c, path, dest, control, progress);
  };
  const ProgressLine line{.shown = progress_shown(false), .end = LineEnd::kCleared, .text = [&] {
    return restoring_here ? restored_so_far(progress) : agent_restored_so_far(request);
  }};
  Restored done = FL_TRY(with_progress(
      [&] {
        return path ? ask_to_restore<records::Cmd::RestoreFile>(request, hang_up, here)
                    : ask_to_restore<records::Cmd::Restore>(request, hang_up, here);
      },
      line));
  print(restore_text(done.outcome, done.from, done.note));
  return {};
}

}  // namespace ferrolune::main
