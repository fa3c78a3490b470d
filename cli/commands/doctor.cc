#include "cli/commands/doctor.h"

#include <fmt/format.h>

#include "agent/shared/client.h"
#include "agent/shared/doctor_file.h"
#include "agent/shared/doctor_report.h"
#include "base/random.h"
#include "cli/commands/reply_values.h"
#include "cli/console/output.h"
#include "cli/grammar/grammar.h"
#include "core/json/json_writer.h"
#include "core/records/protocol.h"
#include "platform/clock.h"

namespace ferrolune::main {
namespace {

namespace fs = std::filesystem;

// The report built here, with no agent: no status, no activity (its record
// is sealed with a key only the agent holds) and a key of its own.
Result<json::Value> report_here(const fs::path& folder) {
  blake3::Key key;
  random::fill(key);
  const doctor::Surroundings around = doctor::Surroundings::real(cli::kVersion);
  doctor::Report report = FL_TRY(doctor::build_report(std::nullopt, {}, key, around));
  std::string path = FL_TRY(doctor::write_report(report.text, folder, around.now));
  return json::Value{{"checks", doctor::checks_json(report.checks)},
                     {"note", std::string(doctor::kNote)},
                     {"path", std::move(path)}};
}

// The agent's report, written here: the reply without its text, with the
// file's path.
Result<json::Value> report_of_agent(json::Value reply, const fs::path& folder) {
  if (reply.is_object() && reply.contains("error") && reply["error"].is_string()) {
    return fail(Error::text(reply["error"].get<std::string>()));
  }
  if (!reply.is_object()) reply = json::Value::object();
  std::string path = FL_TRY(doctor::write_report(text_at(reply, "report"), folder,
                                                 platform::system_clock().unix_seconds()));
  reply.erase("report");
  reply["path"] = std::move(path);
  return reply;
}

}  // namespace

std::string doctor_text(const json::Value& result) {
  std::string out;
  if (result.contains("checks") && result["checks"].is_array()) {
    for (const json::Value& check : result["checks"]) {
      const bool ok = check.is_object() && check.contains("ok") && check["ok"] == true;
      out += fmt::format("{} {}: {}\n", ok ? "ok " : "!! ", text_at(check, "name"),
                         text_at(check, "note"));
    }
  }
  out += fmt::format("\nThe report is at {}.\n{}\n", text_at(result, "path"), doctor::kNote);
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
  std::optional<json::Value> reply = daemon::ask(records::requests::plain(records::Cmd::Doctor));
  json::Value result =
      reply ? FL_TRY(report_of_agent(std::move(*reply), folder)) : FL_TRY(report_here(folder));
  // Whatever the checks say, the command did its work.
  cli::print(json ? json::write_compact(result) + "\n" : doctor_text(result));
  return {};
}

}  // namespace ferrolune::main
