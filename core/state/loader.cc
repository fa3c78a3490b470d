/*
 * Reads config.json member by member, so that a bad setting becomes a listed problem and not a
 * failed load, then runs the guard over the result. In load, read_object and check_store can stop
 * everything, take_members and apply_path_rules gather problems, and the guard fills the waiting
 * list or marks that no record exists; Loaded turns these into texts. The functions that accept,
 * change or put back settings take SettingsWriteLock before they read, so reading and writing are
 * one step among its holders. The guard's keys are shared by the whole process.
 */
#include "core/state/loader.h"

#include <atomic>
#include <mutex>

#include <fmt/ranges.h>

#include "base/error_kinds.h"
#include "base/utf8.h"
#include "core/json/json_reader.h"
#include "core/records/path_text.h"
#include "core/state/guard.h"
#include "core/state/keychain.h"
#include "core/state/save.h"
#include "platform/host.h"
#include "platform/read_file.h"

namespace ferrolune::config {
namespace fs = std::filesystem;

namespace {

// Counted from Config's own JSON form, so a setting added there trips the static_assert below
// until kKinds describes it.
constexpr size_t kSettingKeys = decltype(Config::json_form())::kCount;

constexpr std::string_view kNoRecord =
    "Ferrolune has no record of the settings you chose, so backups wait until you've looked at "
    "them (`ferrolune settings`) and accepted them (`ferrolune settings accept`)";

// The settings whose problems may hold backups: they decide what is backed
// up and what is kept.
constexpr std::string_view kHoldingKeys[] = {"sources",   "excluded",     "included",
                                             "rules_off", "moving_in",    "only_sources",
                                             "keep_forever"};

// Per thread, so that accepting settings on one thread doesn't switch off the guard for loads
// running on another.
thread_local bool accepting = false;

// Points at the keys that set_agent_keys holds for good; null until then.
std::atomic<const keys::Keys*> agent_keys_set{nullptr};
std::atomic<bool> kept_keys_wanted{false};

std::string shown(const fs::path& p) { return records::path_text(p); }

// What each setting takes, as a person editing the file writes it.
constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
    {"host", "text in double quotes"},
    {"sources", "a list of folders, each in double quotes"},
    {"only_sources", "true or false"},
    {"excluded", "a list of paths, each in double quotes"},
    {"included", "a list of paths, each in double quotes"},
    {"rules_off", "a list of rule names, each in double quotes"},
    {"upload_limit_mbps", "a whole number, 0 for no limit"},
    {"auto_throttle", "true or false"},
    {"threads", "a whole number"},
    {"keep_forever", "true or false"},
    {"words_confirmed", "true or false"},
    {"quiet_hours", R"(a start and an end, like {"start": "22:00", "end": "07:00"})"},
    {"blocked_networks", "a list as `ferrolune network` writes it"},
    {"drives", "a list as `ferrolune drives` writes it"},
    {"moving_in", "true or false"},
};

// Every setting but `store`, whose problems are told apart, says what it takes.
static_assert(std::size(kKinds) == kSettingKeys - 1);

std::string wrong_kind(const std::string& key) {
  for (const auto& [setting, kind] : kKinds) {
    if (setting != key) continue;
    return fmt::format("`{}` isn't the kind of value it should be, which is {}", key, kind);
  }
  // Reached by a key without a line in kKinds, such as `store`.
  return fmt::format("`{}` isn't the kind of value it should be", key);
}

// The file's text as one JSON object; what stands in the way is named, with
// the line and column where the reader stopped.
Result<json::Value> read_object(const fs::path& file) {
  Result<Bytes> bytes = platform::read_file(file, platform::kNoCap);
  if (!bytes) {
    // A missing file has its own error kind, so callers can tell a computer never set up from a
    // file that can't be read.
    if (os_code(bytes.error()) == ENOENT) return fail(NotSetUp{});
    return fail(settings_unreadable(file, bytes.error().message()));
  }
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!utf8::valid(text)) return fail(settings_unreadable(file, "it isn't UTF-8 text"));
  Result<json::Value> value = json::parse(text);
  if (!value) return fail(settings_unreadable(file, value.error().message()));
  if (!value->is_object()) {
    return fail(settings_unreadable(file, "it should be one object, from `{` to `}`"));
  }
  return std::move(*value);
}

// The member `store`, which no default can stand in for.
Result<void> check_store(const fs::path& file, const json::Value& object) {
  auto store = object.find("store");
  if (store == object.end()) return fail(settings_unreadable(file, "`store` isn't there"));
  Result<StoreConfig> read = json::deserialize_value<StoreConfig>(*store);
  if (!read) {
    return fail(settings_unreadable(file, fmt::format("`store`: {}", read.error().message())));
  }
  return {};
}

// Each member tried on top of the members accepted so far, in byte order of
// the keys (the order an object value keeps).
std::vector<SettingProblem> take_members(const json::Value& file, json::Value& accepted) {
  std::vector<SettingProblem> problems;
  for (const auto& [key, value] : file.items()) {
    // Tried on a copy, so a member that fails leaves `accepted` as it was. With a text as
    // `threads`, the attempt fails, the problem is listed, the setting falls to Config's default,
    // and the members after it are still tried on sound ground.
    json::Value attempt = accepted;
    attempt[key] = value;
    Result<Config> read = json::deserialize_value<Config>(std::move(attempt));
    if (read) {
      accepted[key] = value;
    } else if (key == "quiet_hours" && value.is_object()) {
      // An object is the right kind of value, so the reader's message about what is wrong inside
      // it helps more than the general sentence.
      problems.push_back({key, fmt::format("`quiet_hours`: {}", read.error().message())});
    } else {
      problems.push_back({key, wrong_kind(key)});
    }
  }
  return problems;
}

// A path starting with the component "~" is taken from the home folder;
// anything else that does not start with "/" is dropped and reported.
void apply_path_rules(std::vector<fs::path>& list, std::string_view key, const fs::path& home,
                      std::vector<SettingProblem>& problems) {
  std::vector<fs::path> kept;
  for (const fs::path& p : list) {
    const std::string& s = p.native();
    // Only a whole first component "~" is expanded; "~name/x" starts with no slash and is dropped
    // below.
    if (s == "~" || s.starts_with("~/")) {
      // All slashes after "~" are skipped, because appending an absolute path replaces the left
      // side: "~//a" would otherwise give /a and not a path under the home folder. For "~" alone,
      // nothing follows and the home folder itself is kept.
      size_t rest = s.find_first_not_of('/', 1);
      kept.push_back(home / (rest == std::string::npos ? std::string() : s.substr(rest)));
    } else if (s.empty() || s.front() != '/') {
      // The last value is the `holds` mark. It is false for `included`, so a dropped path there is
      // reported but doesn't hold backups, although holds_backups lists that key.
      problems.push_back({std::string(key),
                          fmt::format("`{}` in `{}` can't be matched to anything. Give the whole "
                                      "path, starting with /",
                                      shown(p), key),
                          key != "included"});
    } else {
      kept.push_back(p);
    }
  }
  list = std::move(kept);
}

struct Accepting {
  // Cleared by the destructor, so the mark also goes away when the load returns early with an
  // error.
  Accepting() { accepting = true; }
  ~Accepting() { accepting = false; }
};

}  // namespace

// Gathers only what makes load_checked fail. Waiting changes and unknown keys are left to report,
// since a load can go on with them.
std::optional<std::string> Loaded::needs_fixing(const fs::path& file) const {
  std::string lines;
  auto add = [&](std::string_view text) {
    if (!lines.empty()) lines += '\n';
    lines += "  ";
    lines += text;
  };
  for (const SettingProblem& p : problems) add(p.text);
  if (no_record) add(kNoRecord);
  if (lines.empty()) return std::nullopt;
  return fmt::format("{} needs fixing:\n{}", shown(file), lines);
}

std::optional<std::string> Loaded::report(const fs::path& file) const {
  std::vector<std::string> parts;
  if (std::optional<std::string> fixing = needs_fixing(file)) parts.push_back(*fixing);
  if (!waiting.empty()) {
    parts.push_back(fmt::format("{} was changed outside Ferrolune, and these changes wait for "
                                "you to accept them, with backups going on as you chose: {}. "
                                "Run `ferrolune settings` to see them, then `ferrolune settings "
                                "accept` to take them or `ferrolune settings undo` to put the "
                                "file back as you chose.",
                                shown(file), fmt::join(waiting, "; ")));
  }
  if (!unknown.empty()) {
    std::vector<std::string> quoted;
    for (const std::string& key : unknown) quoted.push_back(fmt::format("`{}`", key));
    parts.push_back(fmt::format("{} has settings Ferrolune doesn't know, so they do nothing: {}",
                                shown(file), fmt::join(quoted, ", ")));
  }
  if (parts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(parts, "\n"));
}

bool Loaded::holds_backups() const {
  if (no_record) return true;
  for (const SettingProblem& p : problems) {
    // Both conditions must hold, the mark on the problem and a key in kHoldingKeys. A bad
    // `threads` is thus reported without stopping backups.
    if (!p.holds) continue;
    for (std::string_view key : kHoldingKeys) {
      if (p.key == key) return true;
    }
  }
  return false;
}

// field_index gives kSettingKeys or more for a name that is no field of Config; the settings
// themselves have the indexes below that.
bool is_unknown_key(std::string_view key) { return Config::field_index(key) >= kSettingKeys; }

Error settings_unreadable(const fs::path& file, std::string_view why) {
  return Error::format(
      "the settings in {} can't be read: {}. Put that right, or run `ferrolune settings undo` "
      "to put back the settings you accepted last",
      shown(file), why);
}

void set_agent_keys(std::shared_ptr<const keys::Keys> keys) {
  // Kept for the life of the process: loads on any thread may be using it.
  static std::once_flag once;
  static std::shared_ptr<const keys::Keys> kept;
  // The first call wins and later keys are ignored, so a pointer already handed out by guard_keys
  // never changes or dangles.
  std::call_once(once, [&] {
    kept = std::move(keys);
    // The release here pairs with the acquire in guard_keys: a thread that sees the pointer also
    // sees the finished keys behind it.
    agent_keys_set.store(kept.get(), std::memory_order_release);
  });
}

// Only notes the wish; the key's file is read at the first guard_keys call that needs it.
void guard_with_kept_keys() { kept_keys_wanted.store(true, std::memory_order_release); }

const keys::Keys* guard_keys() {
  // Comes first because accepting must see the file as it is. With a guard, the load would return
  // the values accepted before, and accept_settings would save those again.
  if (accepting) return nullptr;
  if (const keys::Keys* set = agent_keys_set.load(std::memory_order_acquire)) return set;
  if (!kept_keys_wanted.load(std::memory_order_acquire)) return nullptr;
  static std::once_flag once;
  // Tried once per process, even if it fails: the answer then stays null unless set_agent_keys is
  // called later. That function has a once_flag of its own, so calling it from in here can't
  // deadlock.
  std::call_once(once, [] {
    if (Result<keys::Keys> kept = keychain::load_keys()) {
      set_agent_keys(std::make_shared<const keys::Keys>(std::move(*kept)));
    }
  });
  return agent_keys_set.load(std::memory_order_acquire);
}

// Without a `guard` the settings come back as the file gives them, with neither waiting changes
// nor the no-record mark.
Result<Loaded> load(const Home& home, const keys::Keys* guard) {
  fs::path file = FL_TRY(config_path(home));
  json::Value object = FL_TRY(read_object(file));
  // Must come before take_members, which tries each member on top of an object that already holds
  // a good store.
  FL_CHECK(check_store(file, object));
  // The smallest object that reads as a Config. Starting from it, an attempt in take_members can
  // fail only because of the member being tried, and a missing `host` falls back to this
  // computer's name.
  json::Value accepted = json::Value::object();
  accepted["store"] = object["store"];
  accepted["host"] = platform::host_name();
  accepted["sources"] = json::Value::array();

  Loaded loaded;
  // take_members only goes through members that are present, so absent ones have to be reported
  // here.
  for (std::string_view key : {"host", "sources"}) {
    if (!object.contains(std::string(key))) {
      loaded.problems.push_back({std::string(key), fmt::format("`{}` isn't there", key)});
    }
  }
  std::vector<SettingProblem> members = take_members(object, accepted);
  loaded.problems.insert(loaded.problems.end(), members.begin(), members.end());
  for (const auto& [key, value] : object.items()) {
    if (is_unknown_key(key)) loaded.unknown.push_back(key);
  }
  Result<Config> config = json::deserialize_value<Config>(std::move(accepted));
  if (!config) return fail(settings_unreadable(file, config.error().message()));
  loaded.config = std::move(*config);
  // Asked of the file's own object, because the config's list is also empty when `sources` is
  // missing or of the wrong kind, and those cases already have their problem.
  auto sources = object.find("sources");
  if (sources != object.end() && sources->is_array() && sources->empty()) {
    loaded.problems.push_back(
        {"sources", "`sources` is empty, so there would be nothing to back up"});
  }

  // Done before the guard, since accepted settings were saved with whole paths: an unexpanded
  // "~/Music" would look like a path never accepted.
  apply_path_rules(loaded.config.included, "included", *home, loaded.problems);
  apply_path_rules(loaded.config.excluded, "excluded", *home, loaded.problems);

  if (guard) {
    if (std::optional<Config> chosen = load_chosen(*guard, home)) {
      Guarded g = config::guard(loaded.config, *chosen);
      loaded.config = std::move(g.config);
      loaded.waiting = std::move(g.waiting);
    } else {
      loaded.no_record = true;
    }
  }
  return loaded;
}

Result<Config> load_checked(const Home& home, const keys::Keys* guard) {
  Loaded loaded = FL_TRY(load(home, guard));
  // Waiting changes don't fail the load, because the guard has already put the accepted values in
  // their place.
  if (std::optional<std::string> text = loaded.needs_fixing(FL_TRY(config_path(home)))) {
    return fail(Error::text(std::move(*text)));
  }
  return std::move(loaded.config);
}

// Problems are dropped unseen: a setting that couldn't be read has its default here, and the
// caller isn't told.
Result<Config> load_unchecked(const Home& home, const keys::Keys* guard) {
  Loaded loaded = FL_TRY(load(home, guard));
  return std::move(loaded.config);
}

Result<Config> accept_settings(const keys::Keys& keys, const Home& home) {
  // Else a change written between the load and the save would stand in
  // config.json without being accepted.
  const SettingsWriteLock lock = FL_TRY(SettingsWriteLock::take(home));
  // The lambda ends the Accepting mark with the load, so saving already runs with the mark
  // cleared.
  Result<Config> config = [&] {
    Accepting on;
    return load_checked(home, guard_keys());
  }();
  if (!config) return fail(config.error());
  FL_CHECK(save_chosen(*config, keys, home));
  return std::move(*config);
}

Result<Config> change_chosen(const keys::Keys& keys, const std::function<void(Config&)>& change,
                             const Home& home) {
  const SettingsWriteLock lock = FL_TRY(SettingsWriteLock::take(home));
  // Loaded with the guard, so `change` works on accepted values, and saving the result doesn't
  // accept a waiting change along the way.
  Config config = FL_TRY(load_checked(home, &keys));
  change(config);
  FL_CHECK(save_with_chosen(config, keys, home));
  return config;
}

Result<Config> put_back_chosen(const keys::Keys& keys, const Home& home) {
  const SettingsWriteLock lock = FL_TRY(SettingsWriteLock::take(home));
  // The guarded load already has the accepted values wherever protection was lowered, while
  // changes that widen it stay in and are saved too.
  Result<Config> config = load_checked(home, &keys);
  if (!config) {
    // Whatever the file holds, what was accepted last is still known.
    std::optional<Config> chosen = load_chosen(keys, home);
    // With nothing accepted to fall back on, the load's own error says what to fix.
    if (!chosen) return fail(config.error());
    // Only config.json is written here; the accepted note was just read and already holds these
    // settings.
    FL_CHECK(save(*chosen, home));
    return std::move(*chosen);
  }
  FL_CHECK(save_with_chosen(*config, keys, home));
  return std::move(*config);
}

Result<void> keep_taken(const Config& used, const keys::Keys& keys, const Home& home) {
  const SettingsWriteLock lock = FL_TRY(SettingsWriteLock::take(home));
  const std::optional<Config> chosen = load_chosen(keys, home);
  // With no accepted settings nothing was taken in: backups wait for them.
  if (!chosen || *chosen == used) return {};
  // The guard runs with `keys` whoever calls, so `used` counts only when it
  // holds nothing the person hasn't accepted.
  if (FL_TRY(load_checked(home, &keys)) != used) return {};
  // Only the note is written, because the file already holds the changes being recorded.
  return save_chosen(used, keys, home);
}

Result<void> confirm_words_setting(const keys::Keys& keys, const Home& home) {
  const SettingsWriteLock lock = FL_TRY(SettingsWriteLock::take(home));
  FL_CHECK(set_words_confirmed(home));
  // The flag is set in the accepted copy itself and not taken from the file's settings, so other
  // changes in the file go on waiting.
  std::optional<Config> chosen = load_chosen(keys, home);
  if (!chosen || chosen->words_confirmed) return {};
  chosen->words_confirmed = true;
  return save_chosen(*chosen, keys, home);
}

}  // namespace ferrolune::config
