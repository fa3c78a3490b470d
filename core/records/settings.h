// The user's settings as records: `Config` with where backups go
// (`StoreConfig`, one bucket an `S3Config`), quiet hours (`Window`), the
// networks on which backups do not run (`BlockedNetwork`) and the answers for
// external drives (`DriveChoice`); and `S3File`, the file a person hands the
// front end to set up S3 storage.
//
// Each record is declared once for the JSON forms engine (core/json), which
// derives every form from the declaration: the settings file is pretty text,
// the accepted copy compact text, and the settings guard compares stores as
// values. Unknown keys are skipped by every record here; telling the person
// about them is the loader's job. A path that is not valid UTF-8 (in
// `sources`, `excluded`, `included` or a local store's `path`) cannot be
// written: the whole write fails and produces nothing, so a settings file is
// never replaced by one that would read back differently.
//
// Rules of their own, next to the declarations: a `Window` whose start equals
// its end is never read (every reader refuses it), and `StoreConfig` is an
// internally tagged enum whose tag "type" holds "local", "s3" or "cloud".
//
// Plain values; the forms are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json_enums.h"
#include "core/records/time_of_day.h"
#include "core/store/s3_store.h"

namespace ferrolune::config {

// Quiet hours: backups do not run from `start` up to `end`, over midnight
// when `end` is earlier.
struct Window {
  TimeOfDay start;
  TimeOfDay end;
  bool operator==(const Window&) const = default;

  // "quiet hours need a different start and end. ..." when they are equal.
  static std::optional<std::string> check(const Window& w);
  static constexpr auto json_form() {
    using namespace json;
    return record<Window>("Window", field("start", &Window::start, required),
                          field("end", &Window::end, required))
        .checked_by(&Window::check);
  }
};

// One S3 bucket, with the store's own form.
using S3Config = store::http::S3Settings;

// A folder or drive. `discard_data` keeps packs as empty files.
struct LocalStore {
  std::filesystem::path path;
  bool discard_data = false;
  bool operator==(const LocalStore&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<LocalStore>("LocalStore", field("path", &LocalStore::path, required),
                              field("discard_data", &LocalStore::discard_data, defaulted));
  }
};

// A bucket for hot data, and optionally a second one for cold data.
struct S3Store {
  S3Config hot;
  std::optional<S3Config> cold;
  bool operator==(const S3Store&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<S3Store>("S3Store", field("hot", &S3Store::hot, required),
                           field("cold", &S3Store::cold, none));
  }
};

// The hosted storage: the account service's base address and this
// computer's device token.
struct CloudStore {
  std::string api;
  std::string device_token;
  bool operator==(const CloudStore&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<CloudStore>("CloudStore", field("api", &CloudStore::api, required),
                              field("device_token", &CloudStore::device_token, required));
  }
};

// Where backups go.
struct StoreConfig : std::variant<LocalStore, S3Store, CloudStore> {
  using variant::variant;
  static constexpr auto json_form() {
    // json:: spelt out: inside this class `variant` names the base.
    return json::internally_tagged<StoreConfig>("StoreConfig", "type",
                                                json::variant<LocalStore>("Local", "local"),
                                                json::variant<S3Store>("S3", "s3"),
                                                json::variant<CloudStore>("Cloud", "cloud"));
  }
};

// The S3 set-up file; it becomes the `s3` store with the same buckets.
struct S3File {
  S3Config hot;
  std::optional<S3Config> cold;
  bool operator==(const S3File&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<S3File>("S3File", field("hot", &S3File::hot, required),
                          field("cold", &S3File::cold, none));
  }
};

// A network on which backups do not run: its identifier as the agent
// computes it, and the name shown to the person.
struct BlockedNetwork {
  std::string id;
  std::string name;
  bool operator==(const BlockedNetwork&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<BlockedNetwork>("BlockedNetwork", field("id", &BlockedNetwork::id, required),
                                  field("name", &BlockedNetwork::name, required));
  }
};

// The answer for one external drive, by volume identifier.
struct DriveChoice {
  std::string id;
  bool back_up = false;
  bool operator==(const DriveChoice&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<DriveChoice>("DriveChoice", field("id", &DriveChoice::id, required),
                               field("back_up", &DriveChoice::back_up, required));
  }
};

// The user's settings.
struct Config {
  StoreConfig store;
  std::string host;
  std::vector<std::filesystem::path> sources;
  bool only_sources = false;
  std::vector<std::filesystem::path> excluded;
  std::vector<std::filesystem::path> included;
  std::vector<std::string> rules_off;  // built-in exclusion rules switched off
  uint32_t upload_limit_mbps = 0;      // 0: no limit
  bool auto_throttle = true;           // give way to other network traffic
  std::optional<size_t> threads;       // of a pass's folder walk
  bool keep_forever = false;
  bool words_confirmed = true;
  std::optional<Window> quiet_hours;
  std::vector<BlockedNetwork> blocked_networks;
  std::vector<DriveChoice> drives;
  bool moving_in = false;  // a move of a backup onto this computer waits
  bool operator==(const Config&) const = default;

  // The field number of `key` in declaration order (`store` is 0), or the
  // field count for a key that is not a setting.
  static size_t field_index(std::string_view key);

  static constexpr auto json_form() {
    using namespace json;
    using C = Config;
    return record<C>("Config", field("store", &C::store, required),
                     field("host", &C::host, required), field("sources", &C::sources, required),
                     field("only_sources", &C::only_sources, defaulted),
                     field("excluded", &C::excluded, defaulted),
                     field("included", &C::included, defaulted),
                     field("rules_off", &C::rules_off, defaulted, omit_empty),
                     field("upload_limit_mbps", &C::upload_limit_mbps, defaulted),
                     field("auto_throttle", &C::auto_throttle, defaulted),
                     field<Optional<Usize>>("threads", &C::threads, defaulted),
                     field("keep_forever", &C::keep_forever, defaulted),
                     field("words_confirmed", &C::words_confirmed, defaulted),
                     field("quiet_hours", &C::quiet_hours, defaulted, omit_none),
                     field("blocked_networks", &C::blocked_networks, defaulted, omit_empty),
                     field("drives", &C::drives, defaulted, omit_empty),
                     field("moving_in", &C::moving_in, defaulted, omit_false));
  }
};

}  // namespace ferrolune::config
