// The requests of the commands that ask nothing but their name, and of those
// that change the agent's surroundings and settings: what each carries
// beyond `cmd`. Every one of them is answered with the status reply
// (status.h).
//
// Contract: `minutes` and `path` are read as the request line's typed keys
// (command.h: of the right type or the request fails, exact bytes taken
// from `path_base64`); every other key is lenient (a value of another type
// reads as not given, the last of a repeated key counts), as the agent has
// always taken them. Written by the front end with `cmd` beside them, keys
// in byte order.
//
// Plain values; thread-safe as values are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json_record.h"
#include "core/records/command.h"

namespace ferrolune::records {

// A command named and nothing more.
struct NoKeys {
  bool operator==(const NoKeys&) const = default;

  static constexpr auto json_form() { return json::record<NoKeys>("NoKeys"); }
};

// How long to pause, in minutes; none pauses until resumed. `outside`: the
// front end asks for a program with no terminal (Command::outside).
struct PauseRequest {
  std::optional<uint64_t> minutes;
  bool outside = false;

  bool operator==(const PauseRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<PauseRequest>("PauseRequest",
                                field("minutes", &PauseRequest::minutes, defaulted, omit_none),
                                field("outside", &PauseRequest::outside, defaulted, omit_false));
  }
};

// Block the network this computer is on, under this name or one made up.
struct NetworkBlockRequest {
  std::optional<std::string> name;

  bool operator==(const NetworkBlockRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<NetworkBlockRequest>("NetworkBlockRequest",
                                       lenient("name", &NetworkBlockRequest::name));
  }
};

// A network (`network_unblock`) or a drive (`drive_add`, `drive_skip`,
// `drive_notice_seen`), by its id.
struct IdRequest {
  std::optional<std::string> id;

  bool operator==(const IdRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<IdRequest>("IdRequest", lenient("id", &IdRequest::id));
  }
};

// Quiet hours from `start` to `end` ("HH:MM"); neither turns them off.
struct QuietHoursRequest {
  std::optional<std::string> end;
  std::optional<std::string> start;

  bool operator==(const QuietHoursRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    using R = QuietHoursRequest;
    return record<R>("QuietHoursRequest", lenient("end", &R::end, omit_none),
                     lenient("start", &R::start, omit_none));
  }
};

// A folder added to or taken off the included or excluded list.
struct FolderRequest {
  std::optional<std::string> path;

  bool operator==(const FolderRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<FolderRequest>("FolderRequest", field("path", &FolderRequest::path, none));
  }
};

// A built-in skip rule, by the reason it gives, turned off or on.
struct RuleRequest {
  std::optional<std::string> reason;

  bool operator==(const RuleRequest&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<RuleRequest>("RuleRequest", lenient("reason", &RuleRequest::reason));
  }
};

// `conditions`: the power and network situation the app reports. Its four
// keys are read together: when any one of them isn't a JSON bool, none
// counts, and the agent keeps the conditions it had.
struct ConditionsRequest {
  std::optional<Conditions> conditions;

  bool operator==(const ConditionsRequest&) const = default;

  struct Form {
    void write(json::Writer& w, const ConditionsRequest& r) const {
      w.begin_object();
      if (r.conditions) json::kForm<Conditions>.write_members(w, *r.conditions);
      w.end_object();
    }
    bool read(json::Input& in, ConditionsRequest& out) const {
      json::Value keys;
      if (!in.read_value(keys)) return false;
      Result<Conditions> read = read_conditions(std::move(keys));
      out.conditions = read ? std::optional<Conditions>(*read) : std::nullopt;
      return true;
    }
  };
  static constexpr Form json_form() { return {}; }
};

}  // namespace ferrolune::records
