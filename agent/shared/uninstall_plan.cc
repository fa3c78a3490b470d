/*
 * Gathers the lines of an uninstall plan from the file system, the settings and the note of the
 * last good pass. `plan` runs the lookups in turn and lists what they find; the app found from the
 * program's path is also what the command link is tested against. It then loads the settings and
 * gives one of two answers: `blocked` when a backup lies inside the state folder, else `stays`,
 * the sentences about what is left.
 */
#include "agent/shared/uninstall_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "agent/shared/agent_notes.h"
#include "base/plural.h"
#include "base/sizes.h"
#include "base/state_names.h"
#include "base/visible.h"
#include "core/records/notes.h"
#include "core/repo/footprint.h"
#include "core/repo/repo_records.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "platform/folders.h"

namespace ferrolune::uninstall {
namespace fs = std::filesystem;
namespace {

// Follows links, so a link that leads nowhere counts as absent, and so does anything `stat` fails
// on, whatever the reason.
bool is_there(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Whether `folder` holds a backup as the local store lays one out.
bool holds_backup(const fs::path& folder) {
  // `lstat` looks at the entry itself: a link named `packs`, even one to a real folder, doesn't
  // make this a backup.
  struct stat config {}, packs {};
  return ::lstat((folder / repo::kConfigKey).c_str(), &config) == 0 && S_ISREG(config.st_mode) &&
         ::lstat((folder / "packs").c_str(), &packs) == 0 && S_ISDIR(packs.st_mode);
}

// The first folder at or below `folder` holding a backup. Links are not
// followed and other volumes (a local snapshot mounted for a pass, which
// holds the user's files) are not entered: removing the folder removes
// neither.
std::optional<fs::path> backup_below(const fs::path& folder, dev_t device) {
  // The folder itself is tested before its entries, so the outermost backup on a branch is the one
  // returned.
  if (holds_backup(folder)) return folder;
  for (const std::string& name : platform::names_or_none(folder)) {
    const fs::path entry = folder / name;
    struct stat st {};
    // `device` is passed down unchanged from the start, so a mount at any depth is passed over. A
    // link fails S_ISDIR under `lstat`, which also keeps the walk from going round in circles. An
    // entry gone since the listing is skipped.
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device) continue;
    if (std::optional<fs::path> found = backup_below(entry, device)) return found;
  }
  return std::nullopt;
}

// Starts with a comma because `stays` puts it straight after the place's name; without a note it
// is empty and the sentence closes there.
std::string tail(const std::optional<records::LastGood>& good) {
  if (!good) return "";
  return fmt::format(", {} and {} as of the last backup",
                     plural::count(good->files, "file", "files"), sizes::format_size(good->bytes));
}

// "desk", "desk and studio", "desk, studio and laptop".
std::string names_text(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // With three names, i = 1 gives ", " and i = 2, the last, gives " and "; with two names, i = 1
    // is already the last.
    if (i != 0) out += i + 1 == names.size() ? " and " : ", ";
    out += visible::escaped(names[i]);
  }
  return out;
}

// The words are this computer's only way back to the backup; whether they
// are anyone's depends on the other computers that have backed up to it,
// which keep their own copies of the key while Ferrolune is set up there.
// Nothing here tells whether it still is (one may have been wiped since),
// so that is said as the condition it is.
std::string words_text(const std::optional<records::LastGood>& good) {
  if (!good || good->others.empty()) {
    return "Once the key is gone from this computer, your 24 words are the only way to read "
           "this backup. Without them it can't be opened by anyone.";
  }
  const size_t n = good->others.size();
  // For one other computer this reads "desk has also backed up here. While Ferrolune is still set
  // up there, it keeps its own copy of the key"; for two it takes "have", "on them" and "they keep
  // their own copies".
  return fmt::format("Once the key is gone from this computer, your 24 words are the only way for "
                     "it to read this backup again. {} {} also backed up here. While Ferrolune is "
                     "still set up {}, {} of the key and can read the backup.",
                     names_text(good->others), plural::agree(n, "has", "have"),
                     plural::agree(n, "there", "on them"),
                     plural::agree(n, "it keeps its own copy", "they keep their own copies"));
}

std::vector<std::string> stays(const config::Config& config, const fs::path& state_folder) {
  // Read once, so that the size and the computers' names come from the same note.
  const std::optional<records::LastGood> good = daemon::read_last_good(state_folder);
  const std::string since = tail(good);
  std::vector<std::string> out;
  if (const auto* local = std::get_if<config::LocalStore>(&config.store)) {
    out.push_back(fmt::format("Your backup stays in {}{}. Ferrolune never deletes it, so it's yours "
                              "to keep or remove.",
                              records::path_text(local->path), since));
  } else if (const auto* s3 = std::get_if<config::S3Store>(&config.store)) {
    out.push_back(fmt::format("Your backup stays in the bucket {}{}. Ferrolune never deletes it, so "
                              "it's yours to keep or remove.",
                              s3->hot.bucket, since));
  } else {
    out.push_back(fmt::format("Your backup stays in Ferrolune's storage{}. Uninstalling doesn't "
                              "delete it.",
                              since));
    out.push_back("Uninstalling doesn't cancel your subscription. To stop paying, cancel it from "
                  "your account.");
  }
  out.push_back(words_text(good));
  return out;
}

uint64_t footprint_bytes(const fs::path& state_folder) {
  uint64_t total = 0;
  for (const repo::Held& row : repo::footprint(state_folder)) total += row.bytes;
  return total;
}

}  // namespace

// When the link to the running program can't be read, `program` is none, and the plan then lists
// neither the app nor the command.
Places Places::real() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return Places{config::real_home(), ec ? std::nullopt : std::optional(program)};
}

Result<std::optional<fs::path>> unit_file(const config::Home& home) {
  const fs::path file = FL_TRY(config::home_dir(home)) / names::kUserUnits / names::kAgentUnit;
  return is_there(file) ? std::optional(file) : std::nullopt;
}

Result<fs::path> keeper_folder(const config::Home& home) {
  return FL_TRY(config::home_dir(home)) / names::kKeeperFolder;
}

std::optional<fs::path> enclosing_app(const std::optional<fs::path>& program) {
  if (!program) return std::nullopt;
  // For /opt/Ferrolune.app/bin/ferrolune this tries `ferrolune`, then `bin`, then returns
  // /opt/Ferrolune.app.
  for (fs::path p = *program; !p.empty(); p = p.parent_path()) {
    if (p.filename() == kAppBundle) return p;
    // The parent of "/" is "/" itself, so without this test the loop would never end; a relative
    // path ends at the empty one instead.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<fs::path> command_link(const config::Home& home,
                                     const std::optional<fs::path>& app) {
  Result<fs::path> home_folder = config::home_dir(home);
  if (!app || !home_folder) return std::nullopt;
  const fs::path link = *home_folder / kCommandLink;
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::error_code ec;
  // Both sides are resolved to real paths, so links along the way don't hide a match. A link that
  // leads nowhere fails here and is left out.
  const fs::path target = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  const fs::path bundle = fs::canonical(*app, ec);
  if (ec) return std::nullopt;
  // Compared name by name, not as text: the target is inside when the bundle's names run out
  // without a mismatch. /opt/Ferrolune.app2/x differs from /opt/Ferrolune.app at the second name,
  // though the text begins alike.
  const bool inside =
      std::mismatch(bundle.begin(), bundle.end(), target.begin(), target.end()).first ==
      bundle.end();
  return inside ? std::optional(link) : std::nullopt;
}

std::optional<fs::path> backup_inside(const std::optional<config::Config>& config,
                                      const config::Home& home) {
  if (config) {
    if (const auto* local = std::get_if<config::LocalStore>(&config->store)) {
      if (config::is_in_app_support(local->path, home)) return local->path;
    }
  }
  // Reached also when the settings were read and put the store elsewhere: the folder may still
  // hold a backup they don't mention.
  Result<fs::path> state_folder = config::app_support_dir(home);
  struct stat st {};
  if (!state_folder || ::lstat(state_folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  return backup_below(*state_folder, st.st_dev);
}

std::string blocked_text(const fs::path& backup) {
  return fmt::format("Your backup is inside Ferrolune's own folder, at {}, so uninstalling would "
                     "delete it. Move it somewhere else first, and point the `store` in settings "
                     "at the new place.",
                     records::path_text(backup));
}

Result<records::UninstallPlan> plan(const Places& places) {
  const fs::path state_folder = FL_TRY(config::app_support_dir(places.home));
  records::UninstallPlan out;
  out.word = std::string(kWord);
  if (std::optional<fs::path> unit = FL_TRY(unit_file(places.home))) {
    out.removes.push_back(records::Removal::at("The background agent", *unit));
  }
  if (is_there(state_folder)) {
    out.removes.push_back(records::Removal::at(
        fmt::format("Everything Ferrolune keeps on this computer, {}: settings, index, cache, "
                    "activity and logs",
                    sizes::format_size(footprint_bytes(state_folder))),
        state_folder));
  }
  // A keeper that can't be read still counts: it may hold the key.
  const fs::path keeper = FL_TRY(keeper_folder(places.home));
  Result<std::optional<std::string>> item = keychain::read_item(places.home);
  // Left out only when the folder is absent and the read succeeds and finds no key.
  if (is_there(keeper) || !item || item->has_value()) {
    out.removes.push_back(records::Removal::at("The encryption key, in Ferrolune's key folder", keeper));
  }
  const std::optional<fs::path> app = enclosing_app(places.program);
  if (std::optional<fs::path> link = command_link(places.home, app)) {
    out.removes.push_back(records::Removal::at("The command `ferrolune`, a link to the app", *link));
  }
  if (app) out.removes.push_back(records::Removal::at("The app", *app));

  Result<config::Config> settings = config::load_unchecked(places.home, nullptr);
  // The load error is dropped on purpose: missing settings change what `stays` says but don't fail
  // the plan, and the search for a backup inside still runs.
  std::optional<config::Config> config = settings ? std::optional(*settings) : std::nullopt;
  // `removes` stays filled even when `blocked` is set, so whoever acts on a plan has to look at
  // `blocked` first.
  if (std::optional<fs::path> inside = backup_inside(config, places.home)) {
    out.blocked = blocked_text(*inside);
  } else if (!config) {
    out.stays = {"Nothing in storage is touched. Ferrolune's settings couldn't be read, so it can't "
                 "say where a backup might be."};
  } else {
    out.stays = stays(*config, state_folder);
  }
  return out;
}

}  // namespace ferrolune::uninstall
