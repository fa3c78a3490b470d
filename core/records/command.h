// Control requests: the record the agent makes of each request line
// (`Command`), and the power and network situation a `conditions` request
// carries (`Conditions`).
//
// Contract: a request line is read once, with `read_command`, into eight
// typed keys and `rest`, an object that keeps every other key with its value
// exactly as sent (the last of a repeated key wins). A typed key sent twice
// fails the whole request, so that a handler never acts on one of two
// contradicting arguments; a request is an object, never an array. A
// `path_base64` or `dest_base64` (the exact bytes of a path that isn't
// UTF-8, protocol.h) replaces `path` or `dest`; one that isn't base64 fails
// the request with "{key} isn't base64", since acting on the lossy text
// would find or write the wrong file. Error
// texts end with " at line {} column {}" and go back to the asker as they
// are. Nesting is limited to 127 levels, the request object included, inside
// `rest` too. Neither record is written: the peers build their requests as
// plain objects.
//
// Plain values and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "core/json/json_record.h"

namespace ferrolune::records {

struct Command {
  std::string cmd;
  std::optional<uint64_t> minutes;
  std::optional<uint64_t> seq;
  std::optional<std::string> snapshot;
  std::optional<std::string> path;
  std::optional<std::string> dest;
  bool wait = false;
  std::optional<double> sample;
  // Every other key of the request, each with its value as sent.
  json::Value rest = json::Value::object();

  static constexpr auto json_form() {
    using namespace json;
    return record<Command>("Command", field("cmd", &Command::cmd, required),
                           field("minutes", &Command::minutes, none),
                           field("seq", &Command::seq, none),
                           field("snapshot", &Command::snapshot, none),
                           field("path", &Command::path, none),
                           field("dest", &Command::dest, none),
                           field("wait", &Command::wait, defaulted),
                           field("sample", &Command::sample, none))
        .object_only()
        .keep_unknown(&Command::rest);
  }
};

// One request line, without its line end.
Result<Command> read_command(std::string_view line);

// The request's keys as one object: the typed keys that were given (a path
// as its exact bytes) and every other key as sent. What a command's own
// request record is read from (shapes.h), so that the line is parsed once.
json::Value keys_of(const Command& request);

// The command's own request record, read from the keys of its line; the
// line's typed keys were already checked, the others read leniently.
template <class R>
Result<R> read_request(const Command& request) {
  if constexpr (std::is_same_v<R, Command>) {
    return request;
  } else {
    return json::deserialize_value<R>(keys_of(request));
  }
}

struct Conditions {
  bool on_battery = false;
  bool low_power = false;
  bool thermal_serious = false;
  bool expensive_network = false;
  bool operator==(const Conditions&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<Conditions>("Conditions",
                              field("on_battery", &Conditions::on_battery, defaulted),
                              field("low_power", &Conditions::low_power, defaulted),
                              field("thermal_serious", &Conditions::thermal_serious, defaulted),
                              field("expensive_network", &Conditions::expensive_network, defaulted));
  }
};

// The conditions a request's `rest` holds; keys of other commands are passed
// over and missing ones read as false. A failure carries no position; the
// agent then keeps the conditions it had.
Result<Conditions> read_conditions(json::Value rest);

}  // namespace ferrolune::records
