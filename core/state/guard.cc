/*
 * Merges the settings as they stand now with the ones accepted last, one setting at a time, and
 * keeps the accepted copy as an anchored note. guard works on a copy of the current settings: each
 * step either leaves a value alone or puts the accepted one back and adds a phrase, so the config
 * and the waiting list grow together. load_chosen and save_chosen read and write the note, and
 * settings_file_missing asks load_chosen whether there is something to put back.
 */
#include "core/state/guard.h"

#include <algorithm>

#include <fmt/ranges.h>

#include "base/state_names.h"
#include "core/records/path_text.h"
#include "core/repo/notes.h"
#include "core/repo/state_folder.h"
#include "core/state/anchor.h"
#include "core/state/keychain.h"
#include "core/state/path_compare.h"
#include "core/state/settings_diff.h"

namespace ferrolune::config {
namespace fs = std::filesystem;

namespace {

using Paths = std::vector<fs::path>;

bool holds_path(const Paths& list, const fs::path& p) {
  return std::any_of(list.begin(), list.end(), [&](const fs::path& q) { return same_path(p, q); });
}

// The items of `from` that `in` does not hold.
Paths missing(const Paths& from, const Paths& in) {
  // Order and repeats of `from` survive, so a phrase names paths in the order of the list they
  // came from.
  Paths out;
  for (const fs::path& p : from) {
    if (!holds_path(in, p)) out.push_back(p);
  }
  return out;
}

std::string shown(const Paths& paths) {
  std::vector<std::string> texts;
  for (const fs::path& p : paths) texts.push_back(records::path_text(p));
  return fmt::format("{}", fmt::join(texts, ", "));
}

// Stores compared as the JSON values they are written as; a store that
// cannot be written (a path that is not UTF-8) is compared as a value.
bool same_store(const StoreConfig& a, const StoreConfig& b) {
  Result<json::Value> x = json::serialize_value(a);
  Result<json::Value> y = json::serialize_value(b);
  if (x && y) return *x == *y;
  return static_cast<const StoreConfig::variant&>(a) == static_cast<const StoreConfig::variant&>(b);
}

// Folders and included paths: chosen ones gone from the file come back.
void keep_chosen_paths(Paths& use, const Paths& chosen, std::string_view phrase,
                       std::vector<std::string>& waiting) {
  // With /a and /b accepted and a file naming /b and /c, `gone` is /a and `use` ends as /b, /c,
  // /a: the new path stays, and only the lost one waits.
  Paths gone = missing(chosen, use);
  if (gone.empty()) return;
  waiting.push_back(fmt::format("{} {}", phrase, shown(gone)));
  use.insert(use.end(), gone.begin(), gone.end());
}

void guard_lists(Guarded& g, const Config& chosen) {
  Config& use = g.config;
  keep_chosen_paths(use.sources, chosen.sources, "no longer backing up", g.waiting);
  // Only the step from false to true is undone, since it narrows the backup; switching it off in
  // the file is taken at once.
  if (use.only_sources && !chosen.only_sources) {
    use.only_sources = false;
    g.waiting.push_back("backing up only the folders named");
  }
  // Exclusions run the other way from folders: an added entry backs up less, a removed one backs
  // up more.
  if (Paths added = missing(use.excluded, chosen.excluded); !added.empty()) {
    // Taking the added entries out, where copying the accepted list would be shorter, keeps the
    // removals made in the file. With /x and /y accepted and /y and /z in the file, the result is
    // /y alone.
    use.excluded = missing(use.excluded, added);
    g.waiting.push_back(fmt::format("leaving out {}", shown(added)));
  }
  keep_chosen_paths(use.included, chosen.included, "no longer including", g.waiting);
  std::vector<std::string> off;
  for (const std::string& name : use.rules_off) {
    if (std::find(chosen.rules_off.begin(), chosen.rules_off.end(), name) == chosen.rules_off.end()) {
      off.push_back(name);
    }
  }
  if (!off.empty()) {
    std::erase_if(use.rules_off, [&](const std::string& n) {
      return std::find(off.begin(), off.end(), n) != off.end();
    });
    g.waiting.push_back(fmt::format("turning off {}", fmt::join(off, ", ")));
  }
}

void guard_networks(Guarded& g, const Config& chosen) {
  std::vector<std::string> names;
  // The predicate runs once for each element, so it can gather the names for the phrase while it
  // erases. Ids decide the match; the name is only for showing.
  std::erase_if(g.config.blocked_networks, [&](const BlockedNetwork& n) {
    bool known = std::any_of(chosen.blocked_networks.begin(), chosen.blocked_networks.end(),
                             [&](const BlockedNetwork& c) { return c.id == n.id; });
    if (!known) names.push_back(n.name);
    return !known;
  });
  if (!names.empty()) g.waiting.push_back(fmt::format("not backing up on {}", fmt::join(names, ", ")));
}

void guard_drives(Guarded& g, const Config& chosen) {
  bool any = false;
  for (const DriveChoice& c : chosen.drives) {
    // Only drives accepted for backup are protected. A drive new to the file, or one accepted as
    // left out, stays as the file has it.
    if (!c.back_up) continue;
    // The first entry with the id decides. When it is absent or switched off, every entry with
    // that id goes before the accepted one is appended, so no earlier duplicate can stand in front
    // of it.
    auto first = std::find_if(g.config.drives.begin(), g.config.drives.end(),
                              [&](const DriveChoice& d) { return d.id == c.id; });
    if (first != g.config.drives.end() && first->back_up) continue;
    std::erase_if(g.config.drives, [&](const DriveChoice& d) { return d.id == c.id; });
    g.config.drives.push_back(c);
    any = true;
  }
  if (any) g.waiting.push_back("leaving out a drive");
}

}  // namespace

// The steps run in the order their phrases are to appear, so moving one reorders what the person
// reads. `chosen` is only read.
Guarded guard(const Config& current, const Config& chosen) {
  Guarded g{current, {}};
  Config& use = g.config;
  if (!same_store(use.store, chosen.store)) {
    // Keys changed for the place already in use are no other place.
    g.waiting.push_back(place_of(use.store) == place_of(chosen.store)
                            ? "other keys for the same storage"
                            : "another place for backups to go");
    use.store = chosen.store;
  }
  guard_lists(g, chosen);
  if (!use.keep_forever && chosen.keep_forever) {
    use.keep_forever = true;
    g.waiting.push_back("history that ends");
  }
  // Hours taken out of the file pass at once. Hours that are set and differ from the accepted
  // ones, shorter or longer, go back to the accepted value, which may be none.
  if (use.quiet_hours && use.quiet_hours != chosen.quiet_hours) {
    use.quiet_hours = chosen.quiet_hours;
    g.waiting.push_back("new quiet hours");
  }
  guard_networks(g, chosen);
  guard_drives(g, chosen);
  // 0 means no limit, so it ranks above every number. With 50 accepted, 20 in the file goes back
  // to 50, while 80 or 0 stands; with 0 accepted, any other number goes back to 0.
  if (use.upload_limit_mbps != 0 &&
      (chosen.upload_limit_mbps == 0 || chosen.upload_limit_mbps > use.upload_limit_mbps)) {
    use.upload_limit_mbps = chosen.upload_limit_mbps;
    g.waiting.push_back("a lower upload limit");
  }
  if (use.moving_in && !chosen.moving_in) {
    use.moving_in = false;
    g.waiting.push_back("waiting on a move");
  }
  return g;
}

std::optional<Config> load_chosen(const keys::Keys& keys, const Home& home) {
  Result<fs::path> folder = app_support_dir(home);
  if (!folder) return std::nullopt;
  anchor::KeychainAnchor anchor(home);
  std::string text = repo::read_anchored(*folder, names::note::kSettingsChosen, keys, anchor);
  // read_anchored hands back plain text, so an empty one is the only sign that there is no usable
  // note.
  if (text.empty()) return std::nullopt;
  Result<Config> config = json::deserialize_json<Config>(text);
  if (!config) return std::nullopt;
  return std::move(*config);
}

Result<void> save_chosen(const Config& config, const keys::Keys& keys, const Home& home) {
  fs::path folder = FL_TRY(app_support_dir(home));
  std::string text = FL_TRY(json::serialize_json(config));
  FL_CHECK(repo::make_private_folder(folder));
  anchor::KeychainAnchor anchor(home);
  return repo::write_anchored(folder, names::note::kSettingsChosen, keys, text, anchor);
}

std::optional<std::string> settings_file_missing(const Home& home) {
  Result<fs::path> file = config_path(home);
  std::error_code ec;
  // fs::exists also returns false when it can't tell, and sets `ec` then. Such a file is not
  // reported as missing, because it may well be there.
  if (!file || fs::exists(*file, ec) || ec) return std::nullopt;
  Result<keys::Keys> keys = keychain::load_keys(home);
  if (!keys || !load_chosen(*keys, home)) return std::nullopt;
  // In quotes: the path has a blank in it, and a report's redactor ends a
  // path at its closing quote.
  return fmt::format("the settings file \"{}\" is missing. `ferrolune settings undo` puts back "
                     "the settings you accepted last",
                     records::path_text(*file));
}

}  // namespace ferrolune::config
