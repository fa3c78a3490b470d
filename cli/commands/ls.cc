#include "cli/commands/ls.h"

#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "agent/shared/lookups.h"
#include "agent/shared/open_local.h"
#include "base/visible.h"
#include "cli/commands/typed_args.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "core/json/json_record.h"
#include "core/records/path_text.h"
#include "core/records/protocol.h"
#include "core/restore/history.h"

namespace ferrolune::main {
namespace {

// The agent's entries: a list of objects, or the reader's failure.
Result<std::vector<json::Value>> read_entries(json::Value listed) {
  using Object = std::map<std::string, json::Value>;
  std::vector<Object> objects = FL_TRY(json::deserialize_value<std::vector<Object>>(std::move(listed)));
  return std::vector<json::Value>(objects.begin(), objects.end());
}

Result<std::vector<json::Value>> list_here(const cli::cmd::Ls& c) {
  repo::Repo::Ref repo = FL_TRY(daemon::open_unchecked());
  repo::Snapshot snapshot = FL_TRY(pick_snapshot(*repo, c.at));
  return daemon::folder_in_version(*repo, snapshot, from_here(c.path).native());
}

}  // namespace

Result<repo::Snapshot> pick_snapshot(repo::Repo& repo, const std::optional<restore::At>& at) {
  std::vector<repo::Snapshot> list = FL_TRY(repo.snapshots(false));
  if (at) {
    std::optional<repo::Snapshot> picked = FL_TRY(at->pick(std::move(list)));
    if (!picked) return fail("no snapshot {}", at->seq);
    return std::move(*picked);
  }
  std::optional<repo::Snapshot> latest = daemon::latest_own(repo, list);
  if (!latest) return fail(history::nothing_of_own(list));
  return std::move(*latest);
}

std::string entry_lines(const std::vector<json::Value>& entries) {
  std::string out;
  for (const json::Value& e : entries) {
    bool object = e.is_object();
    auto has = [&](const char* key, auto is) { return object && e.contains(key) && is(e[key]); };
    uint64_t size = 0;
    if (object && e.contains("size")) size = json::deserialize_value<uint64_t>(e["size"]).value_or(0);
    auto text = [](const json::Value& v) { return v.is_string(); };
    std::string name = has("name", text) ? e["name"].get<std::string>() : "";
    if (has(daemon::kExactName.data(), text)) {
      name = records::from_exact(e[daemon::kExactName.data()].get<std::string>()).value_or(name);
    }
    bool dir = has("dir", [](const json::Value& v) { return v.is_boolean() && v.get<bool>(); });
    out += fmt::format("{:>10}  {}{}\n", format_size(size), visible::escaped(name), dir ? "/" : "");
  }
  return out;
}

Result<void> ls_command(const cli::cmd::Ls& c) {
  std::vector<json::Value> entries = FL_TRY(ask_or_here<std::vector<json::Value>>(
      records::requests::ls(from_here(c.path).native(), point_keys(c.at)),
      [](json::Value reply) { return read_entries(take_member(reply, "entries")); },
      [&] { return list_here(c); }));
  cli::print(entry_lines(entries));
  return {};
}

}  // namespace ferrolune::main
