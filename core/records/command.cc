/*
 * Turns one request line into a Command in three steps whose order matters. The JSON is first read
 * into a typed Line, then exact path bytes replace their lossy text, and last the typed values are
 * folded back into one JSON object beside the keys kept as sent. A command's own record is read
 * from that object, so the exact paths must be in place before it is built.
 */
#include "core/records/command.h"

#include <utility>

#include "core/records/path_text.h"
#include "core/records/protocol.h"

namespace ferrolune::records {

namespace {

// The line as read: the shared keys typed, every other key as sent. Named
// "Command" in the reader's words, which go back to the asker.
struct Line {
  std::string cmd;
  std::optional<uint64_t> minutes;
  std::optional<uint64_t> seq;
  std::optional<std::string> snapshot;
  std::optional<std::string> path;
  std::optional<std::string> dest;
  bool wait = false;
  bool outside = false;
  std::optional<double> sample;
  json::Value others = json::Value::object();

  static constexpr auto json_form() {
    using namespace json;
    return record<Line>("Command", field("cmd", &Line::cmd, required),
                        field("minutes", &Line::minutes, none), field("seq", &Line::seq, none),
                        field("snapshot", &Line::snapshot, none),
                        field("path", &Line::path, none), field("dest", &Line::dest, none),
                        field("wait", &Line::wait, defaulted),
                        field("outside", &Line::outside, defaulted),
                        field("sample", &Line::sample, none))
        .object_only()
        .keep_unknown(&Line::others);
  }
};

// A path's exact bytes, sent beside its text when the text had to lose
// some, take the text's place.
Result<void> take_exact(json::Value& others, std::string_view key,
                        std::optional<std::string>& into) {
  const std::string exact = std::string(key) + std::string(kExactSuffix);
  auto it = others.find(exact);
  if (it == others.end()) return {};
  std::optional<std::string> bytes;
  // A twin that isn't a string, such as a number or null, leaves `bytes` unset and so fails with
  // the same words as bad base64.
  if (it->is_string()) bytes = from_exact(it->get_ref<const std::string&>());
  if (!bytes) return fail(Error::text(exact + " isn't base64"));
  into = std::move(*bytes);
  // Without this the twin would stay among the keys handed on to the command's record.
  others.erase(it);
  return {};
}

json::Value keys_of(Line line) {
  json::Value keys = std::move(line.others);
  // Tests whether the key was given, not its value: `minutes` of 0 is still written, an absent one
  // is left out.
  auto put = [&](std::string_view key, const auto& value) {
    if (value) keys[std::string(key)] = *value;
  };
  keys["cmd"] = line.cmd;
  put("minutes", line.minutes);
  put("seq", line.seq);
  put("snapshot", line.snapshot);
  put("path", line.path);
  put("dest", line.dest);
  put("sample", line.sample);
  keys["wait"] = line.wait;
  if (line.outside) keys["outside"] = true;
  return keys;
}

}  // namespace

Result<Command> read_command(std::string_view text) {
  Line line = FL_TRY(json::deserialize_json<Line>(text));
  FL_CHECK(take_exact(line.others, "path", line.path));
  FL_CHECK(take_exact(line.others, "dest", line.dest));
  // Copies from `line` because the next statement still needs it whole; `dest` already holds the
  // exact bytes here.
  Command command{line.cmd, line.minutes, line.dest, line.outside, json::Value()};
  command.keys = keys_of(std::move(line));
  return command;
}

Result<Conditions> read_conditions(json::Value keys) {
  return json::deserialize_value<Conditions>(std::move(keys));
}

}  // namespace ferrolune::records
