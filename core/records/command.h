// Control requests: the envelope the agent reads from each request line
// (`Command`: the command's name, what the gate reads, and the keys its own
// request record is read from, shapes.h), and the power and network
// situation a `conditions` request carries (`Conditions`).
//
// Contract: a request line is read once, with `read_command`. The keys that
// several commands share (`cmd`, `minutes`, `seq`, `snapshot`, `path`,
// `dest`, `wait`, `sample`) are checked on every line: one of the wrong
// type, or given twice, fails the whole request, so that a handler never
// acts on one of two contradicting arguments; a request is an object, never
// an array. A `path_base64` or `dest_base64` (the exact bytes of a path that
// isn't UTF-8, protocol.h) replaces `path` or `dest`; one that isn't base64
// fails the request with "{key} isn't base64", since acting on the lossy
// text would find or write the wrong file. Error texts end with " at line {}
// column {}" and go back to the asker as they are. Nesting is limited to 127
// levels, the request object included. Every other key is kept as sent (the
// last of a repeated key wins), for the command's own record to read as it
// will. The envelope is never written: the front end sends each command's
// request record (shapes.h).
//
// Plain values and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/json/json_record.h"

namespace ferrolune::records {

struct Command {
  std::string cmd;
  // What the gate judges a peer that isn't the app by: a pause's length and
  // where a report is to be written.
  std::optional<uint64_t> minutes;
  std::optional<std::string> dest;
  // The front end asks for a program with no terminal (its own gate found
  // no person): the request is judged as one from a peer that isn't the
  // app, though the peer is this same program.
  bool outside = false;
  // Every key of the request: the shared ones that were given (a path as its
  // exact bytes), the others as sent.
  json::Value keys = json::Value::object();
};

// One request line, without its line end.
Result<Command> read_command(std::string_view line);

// The command's own request record, read from the keys of its line; the
// line's shared keys were already checked, the others are read by the
// record's own rules.
template <class R>
Result<R> read_request(const Command& request) {
  return json::deserialize_value<R>(request.keys);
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

// The conditions a request's keys hold; keys of other commands are passed
// over and missing ones read as false. A failure carries no position; the
// agent then keeps the conditions it had.
Result<Conditions> read_conditions(json::Value keys);

}  // namespace ferrolune::records
