#include "core/records/command.h"

#include <utility>

#include "core/records/path_text.h"
#include "core/records/protocol.h"

namespace ferrolune::records {

namespace {

// A path's exact bytes, sent beside its text when the text had to lose
// some, take the text's place.
Result<void> take_exact(json::Value& rest, std::string_view key, std::optional<std::string>& into) {
  const std::string exact = std::string(key) + std::string(kExactSuffix);
  auto it = rest.find(exact);
  if (it == rest.end()) return {};
  std::optional<std::string> bytes;
  if (it->is_string()) bytes = from_exact(it->get_ref<const std::string&>());
  if (!bytes) return fail(Error::text(exact + " isn't base64"));
  into = std::move(*bytes);
  rest.erase(it);
  return {};
}

}  // namespace

Result<Command> read_command(std::string_view line) {
  Command c = FL_TRY(json::deserialize_json<Command>(line));
  FL_CHECK(take_exact(c.rest, "path", c.path));
  FL_CHECK(take_exact(c.rest, "dest", c.dest));
  return c;
}

json::Value keys_of(const Command& request) {
  json::Value keys = request.rest.is_object() ? request.rest : json::Value::object();
  auto put = [&](std::string_view key, const auto& value) {
    if (value) keys[std::string(key)] = *value;
  };
  keys["cmd"] = request.cmd;
  put("minutes", request.minutes);
  put("seq", request.seq);
  put("snapshot", request.snapshot);
  put("path", request.path);
  put("dest", request.dest);
  put("sample", request.sample);
  keys["wait"] = request.wait;
  return keys;
}

Result<Conditions> read_conditions(json::Value rest) {
  return json::deserialize_value<Conditions>(std::move(rest));
}

}  // namespace ferrolune::records
