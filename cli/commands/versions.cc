#include "cli/commands/versions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "agent/shared/open_local.h"
#include "agent/shared/search.h"
#include "base/visible.h"
#include "cli/commands/other_computers.h"
#include "cli/commands/print_json.h"
#include "cli/commands/typed_args.h"
#include "cli/console/ask.h"
#include "cli/console/console.h"
#include "cli/console/gate.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "cli/console/wait_notice.h"
#include "core/backup/listing.h"
#include "core/state/loader.h"
#include "core/state/logs.h"
#include "platform/clock.h"

namespace ferrolune::main {

using cli::print;

namespace {

// A later snapshot of the same hour has displaced it already: the policy
// lets it go now, which a date (today's) would hide. The time was worked
// out by the agent's clock, which may run a little apart from this one; a
// time the policy gives is otherwise either now or a day or more ahead.
constexpr uint64_t kClocksApart = 3600;

bool goes_next(uint64_t purge_on, uint64_t now) { return purge_on <= now + kClocksApart; }

std::string last_copy(const std::optional<uint64_t>& purge_on, uint64_t now) {
  if (!purge_on) return "The last copy stays for good.\n";
  if (goes_next(*purge_on, now)) return "The last copy goes at the next prune.\n";
  return fmt::format("The last copy stays until at least {}.\n", date_text(*purge_on));
}

// What became of the file since the newest copy, which the newest snapshot
// holds: that copy is the current version only while a file like it is
// here. It kept changing while it was read, or changed after; or it was
// deleted, or a folder took its place, since the last backup.
enum class Since { kNothing, kChanged, kGone, kFolder };

Since since_newest(const history::Version& v, const std::optional<FileHere>& here,
                   bool folder_now) {
  if (folder_now) return Since::kFolder;
  if (!here) return Since::kGone;
  return here->size != v.size || here->mtime_ns != v.mtime_ns ? Since::kChanged : Since::kNothing;
}

std::string version_note(const history::Version& v, uint64_t now, Since since) {
  if (v.current) {
    switch (since) {
      case Since::kNothing: return "this is the current version";
      case Since::kChanged: return "the newest copy; the file has changed since";
      case Since::kGone: return "the newest copy; the file isn't there now";
      case Since::kFolder: return "the newest copy; a folder is there now";
    }
  }
  if (!v.purge_on) return "stays for good";
  if (goes_next(*v.purge_on, now)) return "goes at the next prune";
  return "stays until at least " + date_text(*v.purge_on);
}

// `versions` follows one file through the snapshots; what a folder holds
// is `ls`'s to show. A path that is a folder now keeps the versions a file
// of its name left in the backup; with none, the person is sent to `ls`.
Result<void> only_the_file(history::FileHistory& h, const std::filesystem::path& path) {
  std::erase_if(h.versions, [](const history::Version& v) { return v.dir; });
  // The file isn't still here: a folder is, which the line about it says.
  h.left = false;
  if (!h.versions.empty()) return {};
  const std::string shown = visible::escaped(path.native());
  return fail("{} is a folder, and `versions` takes one file. `ferrolune ls {}` shows what the "
              "backup holds of the folder",
              shown, shown);
}

// A file where a folder was saved before (or saved since): the folder's
// snapshots are `ls`'s to show, not versions of the file. A path saved only
// as a folder, with no file there now, keeps its listing.
Result<std::optional<FolderThen>> without_the_folder(history::FileHistory& h,
                                                    const std::filesystem::path& path,
                                                    bool file_here) {
  std::optional<uint64_t> newest;
  bool file_saved = false;
  for (const history::Version& v : h.versions) {
    if (v.dir) newest = std::max(newest.value_or(0), v.seq);
    file_saved = file_saved || !v.dir;
  }
  if (!newest || !(file_here || file_saved)) return std::nullopt;
  std::erase_if(h.versions, [](const history::Version& v) { return v.dir; });
  const std::string shown = visible::escaped(path.native());
  if (h.versions.empty()) {
    return fail("{} was a folder in this backup, and `versions` takes one file. `ferrolune ls {} "
                "--at {}` shows what it held",
                shown, shown, *newest);
  }
  return FolderThen{shown, *newest};
}

Result<history::FileHistory> versions_here(const records::VersionsRequest& request) {
  config::Config config = FL_TRY(config::load_unchecked());
  repo::Repo::Ref repo = FL_TRY(daemon::open_local(config));
  return daemon::versions_for(*repo, config::real_home(), request);
}

// What is on disk by the name typed: a name typed as the screen shows it
// (with escapes) means the file whose bytes those escapes stand for, as the
// backup's lookup reads it, unless something has the literal name.
struct AtPath {
  std::filesystem::path path;
  std::optional<struct stat> status;  // none: nothing is there

  bool folder() const { return status && S_ISDIR(status->st_mode); }
  // A saved link is compared as a link: only a folder or nothing isn't like it.
  std::optional<FileHere> file() const {
    if (!status || folder()) return std::nullopt;
    const listing::Stat now = listing::from_stat(*status);
    return FileHere{now.size, now.mtime_ns};
  }
};

AtPath at_path(const std::filesystem::path& typed) {
  struct stat st {};
  if (::lstat(typed.c_str(), &st) == 0) return {typed, st};
  std::optional<std::string> shown_as = visible::other_reading(typed.native());
  if (shown_as && ::lstat(shown_as->c_str(), &st) == 0) return {*shown_as, st};
  return {typed, std::nullopt};
}

}  // namespace

std::string date_text(uint64_t unix_seconds) {
  std::string time = logs::utc(unix_seconds);
  return time.substr(0, time.find(' '));
}

std::string versions_text(const history::FileHistory& h, uint64_t now,
                          const std::optional<FileHere>& here,
                          const std::optional<std::string>& folder_now,
                          const std::optional<FolderThen>& folder_then) {
  std::string out;
  if (h.versions.empty()) {
    out += h.others.empty() ? "Nothing by that name is in this backup. `ferrolune search` looks by "
                              "name.\n"
                            : "This computer hasn't saved anything by that name. `ferrolune "
                              "search` looks by name.\n";
    out += others_text(h.others);
  }
  // A version's number is the newest snapshot that holds it, and its time
  // when it was first saved: in a snapshot's line the two would be one
  // snapshot's, so the list says which is which.
  if (!h.versions.empty()) {
    out += "The number is the newest snapshot that holds each version, as `--at` takes it.\n";
  }
  const history::Version* changing = nullptr;
  for (const history::Version& v : h.versions) {
    const Since since = since_newest(v, here, folder_now.has_value());
    // Each pass tries such a file again only while it is there.
    if (v.current && since == Since::kChanged && h.kept_changing) changing = &v;
    out += fmt::format("{:>6}  first saved {:<16} {:>10}  {}\n", v.seq, ago_at(v.time, now),
                       format_size_of_file(v.size), version_note(v, now, since));
  }
  if (changing) {
    out += fmt::format("It kept changing while it was backed up, so the newest copy was first "
                       "saved {}. Each pass tries again.\n",
                       ago_at(changing->time, now));
  }
  if (folder_now) {
    out += fmt::format(
        "{} is a folder now; these versions are of the file saved there before. `ferrolune "
        "restore {} --to <folder> --at <number>` brings one back.\n",
        *folder_now, *folder_now);
  }
  if (folder_then) {
    out += fmt::format(
        "{} was a folder when snapshot {} was taken; `ferrolune ls {} --at {}` shows what it "
        "held.\n",
        folder_then->shown, folder_then->seq, folder_then->shown, folder_then->seq);
  }
  if (h.deleted) out += "Deleted from this computer. " + last_copy(h.purge_on, now);
  if (h.away) {
    out += "It was on a drive that isn't plugged in, so there's no telling what's become of it. " +
           last_copy(h.purge_on, now);
  }
  if (h.left) {
    out += "Still on this computer, but it's no longer backed up. `ferrolune why` says why. " +
           last_copy(h.purge_on, now);
  }
  return out;
}

Result<void> versions_command(const cli::cmd::Versions& c) {
  FL_CHECK(require_app_parent());
  const std::filesystem::path path = from_here(c.path);
  end_on_stop_signals();
  spawn_wait_notice(Waits::kStorage);
  const records::VersionsRequest request{path.native()};
  history::FileHistory h = FL_TRY(
      ask_or_here<records::Cmd::Versions>(request, [&] { return versions_here(request); }));
  // The app's JSON stays the record of whatever it asked for.
  if (c.json) return print_json(h);
  const AtPath here = at_path(path);
  std::optional<std::string> folder_now;
  std::optional<FolderThen> folder_then;
  if (here.folder()) {
    FL_CHECK(only_the_file(h, here.path));
    folder_now = visible::escaped(here.path.native());
  } else {
    folder_then = FL_TRY(without_the_folder(h, here.path, here.status.has_value()));
  }
  print(versions_text(h, platform::system_clock().unix_seconds(), here.file(), folder_now,
                      folder_then));
  if (h.versions.empty()) {
    // Nothing saved by that name is a failed lookup, as `ls` of a folder
    // not in the backup is; the lines above say all there is to say.
    std::fflush(stdout);
    std::_Exit(1);
  }
  return {};
}

}  // namespace ferrolune::main
