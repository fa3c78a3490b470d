/*
 * Finds pack objects the side index does not know, sorts them by when a note says each was first
 * seen, and checks that storage still matches what the prune knew when it began deleting.
 * stray_packs carries the first-seen times over from the old note, and write_stray_note replaces
 * the whole note, so a key that is neither doomed, due nor waiting is forgotten. renew_and_recheck
 * compares fresh listings with the names held in Recheck.
 */
#include "core/upkeep/strays.h"

#include <map>

#include "base/error_kinds.h"
#include "base/lines.h"
#include "core/index/segment_object.h"
#include "core/repo/notes.h"
#include "core/repo/state_folder.h"

namespace ferrolune::retention {
namespace {

std::string_view last_part(std::string_view key) {
  const size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::map<std::string, uint64_t, std::less<>> read_stray_note(const repo::Repo& repo) {
  std::map<std::string, uint64_t, std::less<>> seen;
  const std::string text = repo::read_note(repo.state_folder(), kStrayNote, repo.keys());
  for (std::string_view line : lines::split(text)) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    // A key listed twice keeps its first time, and write_stray_note puts the lines with 0 first.
    if (auto time = repo::parse_decimal(line.substr(blank + 1)))
      seen.emplace(std::string(line.substr(0, blank)), *time);
  }
  return seen;
}

// Packs the side index knows, by id.
std::set<Id16> known_packs(const index::Index& side) {
  std::set<Id16> ids;
  for (size_t n = 0; n < side.pack_count(); ++n)
    if (auto info = side.pack(static_cast<uint32_t>(n))) ids.insert(info->id);
  return ids;
}

}  // namespace

Strays stray_packs(const repo::Repo& repo, const index::Index& side,
                   const std::vector<store::ObjectInfo>& listing, uint64_t now,
                   const std::set<Id16>* only) {
  const auto seen = read_stray_note(repo);
  const std::set<Id16> known = known_packs(side);
  Strays out;
  for (const store::ObjectInfo& info : listing) {
    const std::optional<Id16> id = store::pack_id_from_key(info.key);
    if (!id || known.contains(*id)) continue;
    auto it = seen.find(info.key);
    // A stray not in the note gets age 0 and waits. A scheduled one has time 0, so its age is
    // `now` itself, far past the 2,592,000 seconds.
    const uint64_t first = it == seen.end() ? now : it->second;
    // A first-seen time ahead of the clock gives age 0 instead of wrapping round to a huge one.
    const bool due = only ? only->contains(*id) : (now > first ? now - first : 0) >= kStrayWait;
    if (!due) {
      out.waiting.push_back(fmt::format("{} {}", info.key, first));
    } else {
      out.due.push_back(info);
    }
  }
  return out;
}

void write_stray_note(const repo::Repo& repo, const std::vector<Doomed>& doomed,
                      const Strays& strays) {
  std::string text;
  for (const Doomed& d : doomed) text += fmt::format("{} 0\n", store::pack_key(d.tier, d.id));
  for (const store::ObjectInfo& due : strays.due) text += fmt::format("{} 0\n", due.key);
  for (const std::string& line : strays.waiting) text += line + "\n";
  (void)repo::write_note(repo.state_folder(), kStrayNote, repo.keys(), text);  // only delays
}

Result<std::set<std::string>> listed_segments(store::Store& store) {
  std::set<std::string> names;
  for (const store::ObjectInfo& info : FL_TRY(store.list(index::kSegmentPrefix)))
    if (repo::is_object_name(info.key)) names.emplace(last_part(info.key));
  return names;
}

Result<bool> snapshots_unchanged(store::Store& store, const std::set<std::string>& known) {
  for (const store::ObjectInfo& info : FL_TRY(store.list(repo::snapshot_key("")))) {
    if (!repo::is_object_name(info.key)) continue;  // markers and prune notes
    if (!known.contains(std::string(last_part(info.key)))) return false;
  }
  return true;
}

Result<void> renew_and_recheck(Recheck& recheck) {
  recheck.lease.keep();
  // A lapsed lease is renewed however recent its last renewal.
  if (!recheck.lease.lapsed() && recheck.lease.since_renewal() < kRenewEvery) return {};
  // Renewed first, so the listings show storage as it is after the renewal.
  FL_CHECK(recheck.lease.renew());
  store::Store& store = *recheck.repo.store();
  const std::set<std::string> listed = FL_TRY(listed_segments(store));
  for (const std::string& name : recheck.segments) {
    if (!listed.contains(name)) {
      // Missing segments and new snapshots both end in Busy; `changed` lets the caller tell them
      // apart.
      recheck.changed = true;
      return fail(control::Busy{});
    }
  }
  recheck.changed = false;
  if (!FL_TRY(snapshots_unchanged(store, recheck.snapshots))) return fail(control::Busy{});
  return {};
}

}  // namespace ferrolune::retention
