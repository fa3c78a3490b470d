/*
 * Keeps the list of external drives up to date and words what the person is told about them.
 * Mounted volumes move each record between here and away in `update_from`, and a finished pass
 * refreshes last-seen times and marks drives left in `after_pass`. From last-seen time plus
 * history span, `gone_for_good`, `notice` and `describe` work out when a drive's files leave the
 * backup. Being seen mounted again clears both the left mark and the reminders seen, so each
 * absence starts afresh. A separate part at the end judges by names whether a folder holds a
 * person's files.
 */
#include "core/state/drives.h"

#include <errno.h>

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/state_names.h"
#include "base/saturating.h"
#include "base/utf8.h"
#include "core/json/json_record.h"
#include "core/records/path_text.h"
#include "core/repo/hooks.h"
#include "core/repo/notes.h"
#include "core/state/path_compare.h"
#include "core/state/quiet_hours.h"
#include "platform/folders.h"

namespace ferrolune::drives {
namespace fs = std::filesystem;
namespace {

bool has_seen(const Record& r, std::string_view kind) {
  return std::ranges::find(r.seen, kind) != r.seen.end();
}

// The pointer goes into `records` and holds only until that vector next grows, so callers finish
// with it before adding a record.
Record* find(std::vector<Record>& records, std::string_view id) {
  auto it = std::ranges::find(records, id, &Record::id);
  return it == records.end() ? nullptr : &*it;
}

// A root's last name, or its whole text when it ends in none ("/", "..").
std::string name_of_root(const std::string& path) {
  const fs::path whole(path);
  std::vector<std::string_view> parts = config::components(whole);  // views into `whole`
  if (parts.empty() || parts.back() == "/" || parts.back() == "." || parts.back() == "..") {
    return utf8::lossy(path);
  }
  return utf8::lossy(parts.back());
}

// The drive was seen mounted as `v` now.
void seen_mounted(Record& r, const volumes::Volume& v, uint64_t now) {
  r.here = true;
  r.left = false;
  r.last_seen = now;
  r.name = v.name;
  r.path = v.path;
  r.seen.clear();
}

// `state` owns nothing: it must view text that outlives the View, as the string literals below do.
struct View {
  std::string_view state;
  std::string note;
};

View chosen_view(const Record& r, std::optional<uint64_t> leaves_on) {
  if (r.here) return {"backing up", fmt::format("{} is in your backup.", r.name)};
  std::string last = schedule::date_text(r.last_seen);
  if (r.left) {
    return {"left",
            fmt::format("{} hasn't been connected since {}, so its files have left your backup. "
                        "Older points in time can restore them until those age out. Connect it "
                        "to back it up again.",
                        r.name, last)};
  }
  std::string until;
  if (leaves_on) {
    until = fmt::format(" Its files stay in your backup until {}. Connect it before then to keep "
                        "them.",
                        schedule::date_text(*leaves_on));
  }
  return {"away", fmt::format("{} was last connected on {}.{}", r.name, last, until)};
}

View view_of(const Record& r, std::optional<bool> choice, std::optional<uint64_t> leaves_on) {
  // An empty `choice` equals neither true nor false, so a drive the settings don't name falls
  // through to the offered texts.
  if (choice == false) return {"skipped", fmt::format("{} isn't backed up.", r.name)};
  if (choice == true) return chosen_view(r, leaves_on);
  if (r.here) {
    return {"offered", fmt::format("{} is plugged in. It isn't backed up unless you add it.", r.name)};
  }
  return {"offered",
          fmt::format("{} isn't plugged in, and it isn't backed up unless you add it.", r.name)};
}

}  // namespace

std::optional<std::vector<Record>> parse(std::string_view text) {
  Result<std::vector<Record>> records = json::deserialize_json<std::vector<Record>>(text);
  if (!records) return std::nullopt;
  return std::move(*records);
}

Drives Drives::load(const fs::path& state_folder, const keys::Keys& keys) {
  std::optional<std::vector<Record>> records =
      parse(repo::read_note(state_folder, names::note::kDrives, keys));
  // With `saved_at` at 0, the first pass with drives after a load counts the last save as a day
  // old.
  return Drives{records ? std::move(*records) : std::vector<Record>{}, 0};
}

void Drives::save(const fs::path& state_folder, const keys::Keys& keys, uint64_t now) {
  // Set before anything can fail, so `after_pass` counts its day from the last try, even one that
  // wrote nothing.
  saved_at = now;
  Result<std::string> text = json::serialize_json(records);
  if (!text) return;  // a mount point that is not UTF-8: nothing can be written
  // A failed write keeps the older note; the next change writes again.
  (void)repo::write_note(state_folder, names::note::kDrives, keys, *text);
}

Refresh Drives::update_from(const std::vector<volumes::Volume>& mounted, uint64_t now) {
  Refresh out;
  for (const volumes::Volume& v : mounted) {
    Record* r = find(records, v.id);
    if (!r) {
      out.appeared.push_back(v);
      records.push_back(Record{v.id, v.name, v.path, now, true, {}, false});
      out.changed = true;
      continue;
    }
    if (!r->here) {
      out.appeared.push_back(v);
      out.changed = true;
    } else if (r->name != v.name || !config::same_path(r->path, v.path)) {
      // A new name or mount point is worth saving, but the drive was here all along, so it doesn't
      // count as appeared.
      out.changed = true;
    }
    // Comes after the comparisons, since it overwrites the old name, path and `here`. It also
    // moves `last_seen` on a drive that merely stayed plugged in, without setting `changed`.
    seen_mounted(*r, v, now);
  }
  for (Record& r : records) {
    bool still = std::ranges::find(mounted, r.id, &volumes::Volume::id) != mounted.end();
    if (r.here && !still) {
      r.here = false;
      // The absence is counted from the refresh that first misses the drive; later refreshes leave
      // the time alone because `here` is already false.
      r.last_seen = now;
      out.changed = true;
    }
  }
  return out;
}

void Drives::add_new(const std::vector<repo::Root>& roots, uint64_t snapshot_time) {
  for (const repo::Root& root : roots) {
    // A drive with several roots is added once: the second root finds the record the first one
    // pushed.
    if (!root.volume || find(records, *root.volume)) continue;
    records.push_back(
        Record{*root.volume, name_of_root(root.path), fs::path(root.path), snapshot_time, false, {},
               false});
  }
}

std::set<std::string> Drives::gone_for_good(std::optional<uint64_t> span, uint64_t now) const {
  std::set<std::string> ids;
  if (!span) return ids;
  for (const Record& r : records) {
    // The saturating sum keeps a huge span from wrapping to a small time and sending a drive away
    // early. Last seen at 1,000,000 with a span of 2,592,000, a drive is gone from 3,592,000 on.
    // Drives already marked left stay in the set while away.
    if (!r.here && add_saturating(r.last_seen, *span) <= now) ids.insert(r.id);
  }
  return ids;
}

void Drives::away_notice(std::string_view id, std::optional<uint64_t> span, uint64_t now) {
  Record* r = find(records, id);
  if (!r) return;
  // The kind is worked out again rather than passed in. `notice` gives no kind already in `seen`,
  // so none is stored twice.
  if (std::optional<Notice> n = notice(*r, span, now)) r->seen.push_back(n->kind);
}

bool Drives::after_pass(const std::vector<std::string>& in_pass, std::optional<uint64_t> span,
                        uint64_t now) {
  for (const std::string& id : in_pass) {
    // Must precede `gone_for_good`: a drive unplugged since the pass would otherwise be judged by
    // its older time.
    if (Record* r = find(records, id)) r->last_seen = now;
  }
  std::set<std::string> gone = gone_for_good(span, now);
  for (Record& r : records) {
    if (gone.contains(r.id)) r.left = true;
  }
  // The first test guards the unsigned subtraction, which would wrap to a huge age if the clock
  // had gone back.
  bool day_old = now >= saved_at && now - saved_at >= kSaveEvery;
  return !gone.empty() || (!in_pass.empty() && day_old);
}

std::optional<Notice> notice(const Record& r, std::optional<uint64_t> span, uint64_t now) {
  if (r.here || r.left) return std::nullopt;
  std::optional<uint64_t> leave;
  if (span) {
    leave = add_saturating(r.last_seen, *span);
    // Tested before the milder reminder so that it wins when both are due. With a span of 90 days
    // it is due from day 60 of the absence; with 30 days or less, as soon as the drive is away.
    if (add_saturating(now, kNoticeAhead) >= *leave && !has_seen(r, kLeaving)) {
      return Notice{fmt::format("{} has been away for a long time. Connect it by {} or its files "
                                "leave your backup.",
                                r.name, schedule::date_text(*leave)),
                    std::string(kLeaving)};
    }
  }
  uint64_t away = now > r.last_seen ? now - r.last_seen : 0;
  // Having seen the leaving reminder also silences this one. The reverse doesn't hold: with a
  // 90-day span, a person who dismissed this on day 45 still gets the other from day 60.
  if (away < kNoticeAhead || has_seen(r, kAway) || has_seen(r, kLeaving)) return std::nullopt;
  std::string until = leave ? fmt::format(" until {}", schedule::date_text(*leave)) : "";
  return Notice{fmt::format("{} hasn't been connected for {} days. Its files are safe in your "
                            "backup{}.",
                            r.name, away / 86'400, until),
                std::string(kAway)};
}

records::DriveShown describe(const Record& r, std::optional<bool> choice,
                             std::optional<uint64_t> span, uint64_t now) {
  std::optional<uint64_t> leaves_on;
  if (span && choice == true && !r.here && !r.left) leaves_on = add_saturating(r.last_seen, *span);
  View view = view_of(r, choice, leaves_on);
  std::optional<records::DriveNotice> shown_notice;
  // `notice` knows nothing of the settings, so drives that are skipped or only offered are kept
  // from reminders here.
  if (choice == true) {
    if (std::optional<Notice> n = notice(r, span, now)) {
      shown_notice = records::DriveNotice{n->kind, n->text};
    }
  }
  return records::DriveShown{.here = r.here,
                             .id = r.id,
                             .last_seen = r.last_seen,
                             .leaves_on = leaves_on,
                             .name = r.name,
                             .note = std::move(view.note),
                             .notice = std::move(shown_notice),
                             .path = records::path_text(r.path),
                             .state = std::string(view.state)};
}

bool offer_drives_hook() { return hooks::var_os("FERROLUNE_OFFER_DRIVES").has_value(); }

}  // namespace ferrolune::drives

namespace ferrolune::config {
namespace {

// What systems leave on a drive that holds nothing of the person's: the
// Mac's folders and files, ext4's lost+found and desktop trash folders
// (".Trash-" and a user id).
constexpr auto kLitter = std::to_array<std::string_view>({
    ".Trashes",
    ".DS_Store",
    ".localized",
    ".fseventsd",
    ".Spotlight-V100",
    ".TemporaryItems",
    ".DocumentRevisions-V100",
    "lost+found",
});

bool is_litter(std::string_view name) {
  if (std::ranges::find(kLitter, name) != kLitter.end()) return true;
  // `substr` throws when its start is past the end, so the start is capped for names shorter than
  // the prefix. ".Trash-1000" leaves "1000" and is litter; ".Trash-" and ".Trash-me" are not.
  std::string_view uid = name.substr(std::min(name.size(), std::string_view(".Trash-").size()));
  return name.starts_with(".Trash-") && !uid.empty() && std::ranges::all_of(uid, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<bool> folder_has_files(const std::filesystem::path& folder) {
  Result<std::vector<std::string>> names = platform::list_names(folder);
  if (!names) {
    // Only a missing folder counts as empty; other failures are passed on, so an unreadable folder
    // is never taken for an empty one.
    if (os_code(names.error()) == ENOENT) return false;
    Error e = names.error();
    e.context(fmt::format("looking in {}", folder.string()));
    return fail(e);
  }
  return std::ranges::any_of(*names, [](const std::string& name) {
    return !utf8::valid(name) || !is_litter(name);
  });
}

}  // namespace ferrolune::config
