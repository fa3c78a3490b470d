// Records declared with the field notation for the JSON engine's tests, fuzz
// target and benchmark. They mirror the shapes of the system's records
// (settings with a tagged store, a restore outcome, a sign-in answer that
// refuses unknown keys, a control request that keeps unknown keys) without
// being them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/bytes.h"
#include "core/json/json_enums.h"

namespace ferrolune::json::testing {

// A time of day held as minutes since midnight, written "07:05".
struct TimeOfDay {
  using type = uint16_t;
  // Splits the minutes with / and %, padding both halves to two digits: 425 gives 7 and 5, written
  // "07:05". Values from 0 to 1439 read back; 1440 would be written "24:00", an hour that read
  // refuses.
  static void write(Writer& w, uint16_t minutes) {
    w.string(fmt::format("{:02}:{:02}", minutes / 60, minutes % 60));
  }
  // Cuts the text at the first colon and reads each half as a bounded number. A second colon falls
  // into the minute half and is refused there as a non-digit. out is assigned only once both
  // halves have passed, so a failed read leaves it as it was.
  static bool read(Input& in, uint16_t& out) {
    std::string s;
    if (!in.read_string(s, "a string")) return false;
    size_t colon = s.find(':');
    // Drops one leading plus, then takes one to four digits, so "+7:5" and "0007:05" both mean 425
    // minutes. The cap on length keeps v at 9999 or less, so it cannot wrap round before it is
    // compared with max.
    auto number = [](std::string_view t, unsigned max, unsigned& v) {
      if (!t.empty() && t[0] == '+') t.remove_prefix(1);
      if (t.empty() || t.size() > 4) return false;
      v = 0;
      for (char c : t) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
      }
      return v <= max;
    };
    unsigned h = 0, m = 0;
    // The npos test must come first. Without it "12" would pass as both hour and minute, because
    // substr(0, npos) is the whole text and npos + 1 wraps to 0.
    if (colon == std::string::npos || !number(std::string_view(s).substr(0, colon), 23, h) ||
        !number(std::string_view(s).substr(colon + 1), 59, m)) {
      return in.fail(fmt::format("{} isn't a time of day. Write it like 22:00", s));
    }
    // The largest result is 23 * 60 + 59 = 1439, so the cast to 16 bits loses nothing.
    out = static_cast<uint16_t>(h * 60 + m);
    return true;
  }
};

struct Window {
  uint16_t start = 0;
  uint16_t end = 0;
  bool operator==(const Window&) const = default;

  // Refuses only an equal start and end. A start later than the end passes, such as 1320 to 420
  // for 22:00 to 07:00, so code using a Window must not assume start < end.
  static std::optional<std::string> check(const Window& w) {
    if (w.start == w.end) return "quiet hours need a different start and end";
    return std::nullopt;
  }
  static constexpr auto json_form() {
    // TimeOfDay is named for both fields because the members are plain uint16_t, a type that says
    // nothing about the "07:05" text.
    return record<Window>("Window", field<TimeOfDay>("start", &Window::start, required),
                          field<TimeOfDay>("end", &Window::end, required))
        .checked_by(&Window::check);
  }
};

struct Bucket {
  std::string endpoint;
  std::string bucket;
  std::string prefix;
  bool operator==(const Bucket&) const = default;
  static constexpr auto json_form() {
    return record<Bucket>("Bucket", field("endpoint", &Bucket::endpoint, required),
                          field("bucket", &Bucket::bucket, required),
                          field("prefix", &Bucket::prefix, defaulted));
  }
};

struct LocalStore {
  std::filesystem::path path;
  bool discard_data = false;
  bool operator==(const LocalStore&) const = default;
  static constexpr auto json_form() {
    return record<LocalStore>("LocalStore", field("path", &LocalStore::path, required),
                              field("discard_data", &LocalStore::discard_data, defaulted));
  }
};

struct S3Store {
  Bucket hot;
  std::optional<Bucket> cold;
  bool operator==(const S3Store&) const = default;
  static constexpr auto json_form() {
    return record<S3Store>("S3Store", field("hot", &S3Store::hot, required),
                           field("cold", &S3Store::cold, none));
  }
};

struct CloudStore {
  std::string api;
  std::string device_token;
  bool operator==(const CloudStore&) const = default;
  static constexpr auto json_form() {
    return record<CloudStore>("CloudStore", field("api", &CloudStore::api, required),
                              field("device_token", &CloudStore::device_token, required));
  }
};

using Store = std::variant<LocalStore, S3Store, CloudStore>;

// A free function taking a Tag, because Store is an alias of std::variant and has no body to hold
// a static json_form as the structs do.
constexpr auto json_form(Tag<Store>) {
  return internally_tagged<Store>("Store", "type", variant<LocalStore>("Local", "local"),
                                  variant<S3Store>("S3", "s3"),
                                  variant<CloudStore>("Cloud", "cloud"));
}

struct Drive {
  std::string id;
  bool back_up = false;
  bool operator==(const Drive&) const = default;
  static constexpr auto json_form() {
    return record<Drive>("Drive", field("id", &Drive::id, required),
                         field("back_up", &Drive::back_up, required));
  }
};

// Settings-like: every absent and written rule of the notation.
struct Settings {
  // Default construction picks the variant's first alternative, so a fresh Settings holds a
  // LocalStore with an empty path. Reordering the alternatives of Store would change that.
  Store store;
  std::string host;
  std::vector<std::filesystem::path> sources;
  bool only_sources = false;
  std::vector<std::filesystem::path> excluded;
  std::vector<std::string> rules_off;
  uint32_t upload_limit_mbps = 0;
  bool auto_throttle = true;
  std::optional<size_t> threads;
  std::optional<Window> quiet_hours;
  std::vector<Drive> drives;
  bool moving_in = false;
  bool operator==(const Settings&) const = default;

  static constexpr auto json_form() {
    // What may be absent when read and what is left out when written are separate choices. Only
    // rules_off, quiet_hours, drives and moving_in carry an omit rule; excluded and only_sources
    // are defaulted without one. threads names its codec because size_t is a different type from
    // uint64_t on some platforms.
    return record<Settings>(
        "Settings", field("store", &Settings::store, required),
        field("host", &Settings::host, required), field("sources", &Settings::sources, required),
        field("only_sources", &Settings::only_sources, defaulted),
        field("excluded", &Settings::excluded, defaulted),
        field("rules_off", &Settings::rules_off, defaulted, omit_empty),
        field("upload_limit_mbps", &Settings::upload_limit_mbps, defaulted),
        field("auto_throttle", &Settings::auto_throttle, defaulted),
        field<Optional<Usize>>("threads", &Settings::threads, defaulted),
        field("quiet_hours", &Settings::quiet_hours, defaulted, omit_none),
        field("drives", &Settings::drives, defaulted, omit_empty),
        field("moving_in", &Settings::moving_in, defaulted, omit_false));
  }
};

// Numbers, ids, pairs and optionals.
struct Tally {
  // The braces zero the id, so two fresh tallies compare equal.
  Id16 of{};
  std::optional<uint64_t> total;
  uint64_t done = 0;
  int64_t mtime_ns = 0;
  // The defaulted operator== compares this as a double, so a NaN would make a Tally unequal to
  // itself. A round trip checked with == needs a finite value here.
  double seconds = 0;
  uint8_t level = 0;
  // A vector of pairs keeps its order and may repeat a name, unlike the map in Pack, which sorts
  // its keys and holds each once.
  std::vector<std::pair<std::string, uint64_t>> largest;
  bool operator==(const Tally&) const = default;

  static constexpr auto json_form() {
    return record<Tally>("Tally", field("of", &Tally::of, required),
                         field("total", &Tally::total, none), field("done", &Tally::done, required),
                         field("mtime_ns", &Tally::mtime_ns, defaulted),
                         field("seconds", &Tally::seconds, defaulted),
                         field("level", &Tally::level, defaulted),
                         field("largest", &Tally::largest, defaulted));
  }
};

// An externally tagged enum with a variant without fields.
struct Done {
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t not_whole = 0;
  bool operator==(const Done&) const = default;
  static constexpr auto json_form() {
    return record<Done>("Done", field("files", &Done::files, required),
                        field("bytes", &Done::bytes, required),
                        field("not_whole", &Done::not_whole, defaulted));
  }
};

struct Waiting {
  uint64_t packs_pending = 0;
  uint64_t packs_total = 0;
  bool operator==(const Waiting&) const = default;
  static constexpr auto json_form() {
    return record<Waiting>("Waiting", field("packs_pending", &Waiting::packs_pending, required),
                           field("packs_total", &Waiting::packs_total, required));
  }
};

// Has no json_form of its own: the form of Outcome lists it with unit, so there are no fields to
// describe. Two of these always compare equal.
struct Gone {
  bool operator==(const Gone&) const = default;
};

using Outcome = std::variant<Done, Waiting, Gone>;

constexpr auto json_form(Tag<Outcome>) {
  return externally_tagged<Outcome>("Outcome", variant<Done>("Done"), variant<Waiting>("Waiting"),
                                    unit<Gone>("Gone"));
}

// Refuses unknown keys.
struct SignIn {
  std::string email;
  std::string code;
  std::optional<std::string> second;
  bool operator==(const SignIn&) const = default;
  static constexpr auto json_form() {
    return record<SignIn>("SignIn", field("email", &SignIn::email, required),
                          field("code", &SignIn::code, required),
                          field("second", &SignIn::second, none))
        .refuse_unknown();
  }
};

// A record without fields that refuses unknown keys.
struct Nothing {
  bool operator==(const Nothing&) const = default;
  // With no fields listed, whatever key an object holds is an unknown one.
  static constexpr auto json_form() { return record<Nothing>("Nothing").refuse_unknown(); }
};

// Keeps unknown keys, object form only.
struct Request {
  std::string cmd;
  std::optional<uint64_t> minutes;
  bool wait = false;
  // Starts as an empty object because a default Value is null, and null does not compare equal to
  // {}.
  Value rest = Value::object();
  bool operator==(const Request&) const = default;
  static constexpr auto json_form() {
    // rest is handed to keep_unknown and is not listed as a field, so a key spelled "rest" in the
    // text counts as unknown like other unlisted keys.
    return record<Request>("Request", field("cmd", &Request::cmd, required),
                           field("minutes", &Request::minutes, defaulted),
                           field("wait", &Request::wait, defaulted))
        .object_only()
        .keep_unknown(&Request::rest);
  }
};

enum class Tier : uint8_t { Meta, Hot, Cold };

// An enum cannot hold a static member, so its form is found through Tag too. The texts are lower
// case while the enumerators are not; a new enumerator needs its own pair here.
constexpr auto json_form(Tag<Tier>) {
  return unit_enum<Tier>("Tier", {{"meta", Tier::Meta}, {"hot", Tier::Hot}, {"cold", Tier::Cold}});
}

struct Pack {
  // Starts as Hot, which is not the zero enumerator: a value-initialised Tier would be Meta.
  Tier tier = Tier::Hot;
  std::map<std::string, uint64_t> sizes;
  bool operator==(const Pack&) const = default;
  static constexpr auto json_form() {
    return record<Pack>("Pack", field("tier", &Pack::tier, required),
                        field("sizes", &Pack::sizes, defaulted));
  }
};

}  // namespace ferrolune::json::testing
