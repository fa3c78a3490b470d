#include "core/records/protocol.h"

#include <cmath>
#include <utility>

#include "base/utf8.h"
#include "core/records/path_text.h"

namespace ferrolune::records {

// The table is indexed by the command; a row out of place would answer one
// command with another's rules.
static_assert([] {
  for (size_t i = 0; i < kCommands.size(); ++i) {
    if (static_cast<size_t>(kCommands[i].cmd) != i) return false;
  }
  return true;
}());

std::optional<Cmd> find_command(std::string_view name) {
  for (const CommandSpec& spec : kCommands) {
    if (spec.name == name) return spec.cmd;
  }
  return std::nullopt;
}

namespace requests {
namespace {

json::Value or_null(std::optional<uint64_t> v) { return v ? json::Value(*v) : json::Value(nullptr); }
json::Value or_null(std::optional<std::string> v) {
  return v ? json::Value(std::move(*v)) : json::Value(nullptr);
}

json::Value path_or_null(const std::optional<std::string>& bytes) {
  return bytes ? json::Value(utf8::lossy(*bytes)) : json::Value(nullptr);
}

// The exact bytes beside the text, only where the text had to lose them.
json::Value with_exact(json::Value request, std::string_view key,
                       const std::optional<std::string>& bytes) {
  if (!bytes) return request;
  if (std::optional<std::string> exact = exact_bytes(*bytes)) {
    request[std::string(key) + std::string(kExactSuffix)] = std::move(*exact);
  }
  return request;
}

json::Value with_point(json::Value request, const PointKeys& at) {
  request["seq"] = or_null(at.seq);
  request["snapshot"] = or_null(at.snapshot);
  return request;
}

}  // namespace

}  // namespace requests

json::Value with_exact_path(json::Value request, const std::optional<std::string>& bytes) {
  request["path"] = requests::path_or_null(bytes);
  return requests::with_exact(std::move(request), "path", bytes);
}

namespace requests {

json::Value plain(Cmd cmd) { return json::Value{{"cmd", name_of(cmd)}}; }

json::Value run(std::optional<bool> full) {
  json::Value request = plain(Cmd::Run);
  if (full) request["full"] = *full;
  return request;
}

json::Value pause(uint64_t minutes) {
  return json::Value{{"cmd", name_of(Cmd::Pause)}, {"minutes", minutes}};
}

json::Value saved(std::string path) {
  return with_exact(json::Value{{"cmd", name_of(Cmd::Saved)}, {"path", path_or_null(path)}}, "path", path);
}

json::Value check(double sample) {
  return json::Value{{"cmd", name_of(Cmd::Check)},
                     {"sample", std::isfinite(sample) ? json::Value(sample) : json::Value(nullptr)}};
}

json::Value versions(std::string path) {
  return with_exact(json::Value{{"cmd", name_of(Cmd::Versions)}, {"path", path_or_null(path)}}, "path",
                    path);
}

json::Value search(std::string query, std::optional<uint64_t> limit, const PointKeys& at) {
  return with_point(json::Value{{"cmd", name_of(Cmd::Search)}, {"limit", or_null(limit)}, {"query", std::move(query)}},
                    at);
}

json::Value activity(uint64_t days, uint64_t limit) {
  return json::Value{{"cmd", name_of(Cmd::Activity)}, {"days", days}, {"limit", limit}};
}

json::Value ls(std::string path, const PointKeys& at) {
  return with_point(
      with_exact(json::Value{{"cmd", name_of(Cmd::Ls)}, {"path", path_or_null(path)}}, "path", path), at);
}

json::Value restore(std::optional<std::string> path, std::string dest, const PointKeys& at) {
  Cmd cmd = path ? Cmd::RestoreFile : Cmd::Restore;
  json::Value request{{"cmd", name_of(cmd)}, {"dest", path_or_null(dest)}, {"path", path_or_null(path)},
                      {"wait", true}};
  return with_point(with_exact(with_exact(std::move(request), "dest", dest), "path", path), at);
}

}  // namespace requests
}  // namespace ferrolune::records
