// The settings loader. config.json is a file that people and other programs
// edit, so it is read tolerantly: a member that cannot be read stays at its
// default and is reported as a problem, members the program does not know
// are listed and ignored, a path that cannot be matched to anything is
// dropped and reported, and (in the agent) changes made outside the app
// that would lower the protection wait for the person's acceptance (the
// guard, guard.h). Only a missing file (config::NotSetUp), a file that is
// unreadable as a whole, or one without a readable `store` stops a load.
//
// Members are judged one at a time, in byte order of their keys: each is
// tried on top of the members accepted so far, and kept only when the
// settings still read with it. So one bad member never costs another.
//
// The guard runs only while a key set is set for this process and the
// calling thread is not accepting settings. The agent sets its own; the
// front end asks for the one kept on this computer (guard_with_kept_keys),
// so that a change the agent would hold back is held back as well when the
// front end works without it.
//
// Thread-safety: loads keep nothing between calls and take no lock; the
// accepting switch is per thread; the agent's key set is set once and read
// by any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/records/settings.h"
#include "core/state/state_folder.h"

namespace ferrolune::config {

struct SettingProblem {
  std::string key;
  std::string text;
  bool holds = true;  // may hold backups (see Loaded::holds_backups)
  bool operator==(const SettingProblem&) const = default;
};

struct Loaded {
  Config config;
  std::vector<SettingProblem> problems;  // in the order found
  std::vector<std::string> unknown;      // keys that are no setting, in byte order
  std::vector<std::string> waiting;      // changes waiting for acceptance
  bool no_record = false;                // the guard found no accepted settings

  // "{file} needs fixing:" and a line per problem (and for no_record); none
  // when there is nothing to fix.
  std::optional<std::string> needs_fixing(const std::filesystem::path& file) const;
  // The needs-fixing text, the waiting changes and the unknown keys, each
  // when present, joined by line breaks; none when all are empty.
  std::optional<std::string> report(const std::filesystem::path& file) const;
  // No record of accepted settings, or a holding problem of a setting that
  // decides what is backed up or kept.
  bool holds_backups() const;
};

// True unless `key` is exactly one of the sixteen keys of Config.
bool is_unknown_key(std::string_view key);

// "the settings in {file} can't be read: {why}. ..." with no cause; `why`
// names what stands in the way (the JSON reader's text with its line and
// column, for a file that doesn't parse).
Error settings_unreadable(const std::filesystem::path& file, std::string_view why);

// The agent's key set, set once when the agent has it; later calls are
// ignored. Loads guard with it from then on.
void set_agent_keys(std::shared_ptr<const keys::Keys> keys);
// For the front end: loads guard with the key set kept on this computer,
// read once, at the first load that would guard. Without one there are no
// accepted settings to read, and loads are not guarded.
void guard_with_kept_keys();
// The key set loads on this thread guard with: the agent's (or the kept
// one), unless this thread is accepting settings.
const keys::Keys* guard_keys();

// `guard`: the key set of the accepted settings, or none for no guard.
Result<Loaded> load(const Home& home = real_home(), const keys::Keys* guard = guard_keys());
// Fails with exactly the needs-fixing text when there is one.
Result<Config> load_checked(const Home& home = real_home(), const keys::Keys* guard = guard_keys());
Result<Config> load_unchecked(const Home& home = real_home(),
                              const keys::Keys* guard = guard_keys());

// Makes the current config.json the accepted settings: loads it unguarded
// and checked (any problem fails and nothing is written), then saves it as
// settings-chosen. The settings accepted.
Result<Config> accept_settings(const keys::Keys& keys, const Home& home = real_home());

// The one way settings are changed as the person chose: under the settings
// writers' lock, loads them guarded by `keys` and checked, lets `change`
// change them and saves them as config.json and as the accepted settings
// (save_with_chosen). A change made outside that waits is dropped from
// config.json then; with no change at all, that is the whole of it (the
// file is put back as the person chose). The settings saved.
Result<Config> change_chosen(const keys::Keys& keys, const std::function<void(Config&)>& change,
                             const Home& home = real_home());

// `ferrolune settings undo`: under the settings writers' lock, a file that
// loads guarded by `keys` with nothing to fix is saved as change_chosen saves
// it (what waited is dropped, what was taken is accepted); any other file
// (one that can't be read, or needs fixing, or is gone) is replaced by the
// settings accepted last. Fails with the load's error only when there are
// no accepted settings to put back. The settings now in config.json.
Result<Config> put_back_chosen(const keys::Keys& keys, const Home& home = real_home());

// After a pass that went by `used`: when those are still the settings in use
// (config.json loaded guarded by `keys` and checked), they become the
// accepted settings, under the settings writers' lock. What the guard took
// in at once is then no longer a difference from what the person chose;
// what waits still waits, since the settings in use keep the chosen value of
// it. Settings changed since the pass began are left for the next one.
Result<void> keep_taken(const Config& used, const keys::Keys& keys, const Home& home = real_home());

// Marks the 24 words confirmed in config.json (set_words_confirmed) and in
// the accepted settings alike, under the settings writers' lock: the program
// sets this itself, so it must not show as a change made outside that waits
// for the person. Held changes in config.json stay as they are.
Result<void> confirm_words_setting(const keys::Keys& keys, const Home& home = real_home());

}  // namespace ferrolune::config
