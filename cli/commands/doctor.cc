#include "cli/commands/doctor.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/shared/client.h"
#include "agent/shared/doctor_file.h"
#include "agent/shared/doctor_report.h"
#include "base/random.h"
#include "base/visible.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "cli/grammar/grammar.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/records/shapes.h"
#include "platform/clock.h"

namespace ferrolune::main {
namespace {

namespace fs = std::filesystem;

// The report built here, with no agent: no status, no activity (its record
// is sealed with a key only the agent holds) and a key of its own.
Result<records::DoctorReply> report_here(const fs::path& folder) {
  blake3::Key key;
  random::fill(key);
  const doctor::Surroundings around = doctor::Surroundings::real(cli::kVersion);
  doctor::Report report = FL_TRY(doctor::build_report(std::nullopt, {}, key, around));
  return doctor::doctor_reply_of(std::move(report), folder, around.now);
}

// The agent's report, written here: the reply without its text, with the
// file's path.
Result<records::DoctorReply> report_of_agent(records::DoctorReply read, const fs::path& folder) {
  read.path = FL_TRY(doctor::write_report(read.report.value_or(""), folder,
                                          platform::system_clock().unix_seconds()));
  read.report.reset();
  return read;
}

// A note names its paths in quotes (a file that couldn't be read, the
// backup folder): one too long to read whole keeps its start and its end
// on the screen, wherever the note names it, as an error's words name it
// again. The checks themselves keep it whole for `--json`. The longest go
// first, lest a shorter one that starts another cut it in two.
std::string with_short_quoted_paths(std::string note) {
  std::vector<std::string> paths;
  for (size_t open = note.find("\"/"); open != std::string::npos;) {
    const size_t close = note.find('"', open + 1);
    if (close == std::string::npos) break;
    paths.push_back(note.substr(open + 1, close - open - 1));
    open = note.find("\"/", close + 1);
  }
  std::ranges::sort(paths, [](const std::string& a, const std::string& b) {
    return a.size() > b.size();
  });
  for (const std::string& path : paths) note = visible::with_short_path(note, path);
  return note;
}

}  // namespace

std::string doctor_text(const records::DoctorReply& result) {
  std::string out;
  // A note may name files as they are named on disk, escape sequences and
  // line breaks included.
  for (const records::DoctorItem& check : result.checks) {
    out += fmt::format("{} {}: {}\n", check.ok ? "ok " : "!! ", check.name,
                       visible::escaped(with_short_quoted_paths(check.note)));
  }
  out += fmt::format("\nThe report is at {}.\n{}\n", result.path.value_or(""), doctor::kNote);
  return out;
}

Result<void> doctor_command(const std::optional<fs::path>& to, bool json) {
  const fs::path given = to.value_or(".");
  if (given.empty()) return fail("cannot make an empty path absolute");
  std::error_code ec;
  const fs::path absolute = fs::absolute(given, ec);
  if (ec) return fail(Error::os(ec.value(), "getcwd"));
  // "." names the folder itself; the path shown keeps no such step. ".." is
  // kept: through a link it is not the folder above.
  fs::path folder;
  for (const fs::path& part : absolute) {
    if (part != "." && !part.empty()) folder /= part;
  }
  // A silent agent is no agent: the report is then made here.
  std::optional<records::DoctorReply> reply = FL_TRY(ask_briefly<records::Cmd::Doctor>({}));
  const records::DoctorReply result =
      reply ? FL_TRY(report_of_agent(std::move(*reply), folder)) : FL_TRY(report_here(folder));
  // Whatever the checks say, the command did its work.
  cli::print(json ? json::write_compact(json::serialize_value(result).value()) + "\n"
                  : doctor_text(result));
  return {};
}

}  // namespace ferrolune::main
