/*
 * Collects what the threads of a backup pass report and hands copies of it to whoever reports on
 * the pass. Most recorders build their entry first and pass it to append_capped, so the list's
 * lock covers little more than the append. Folders newly marked and entries kept out need more
 * than that: the first may replace an older entry, the second also feeds totals by reason. The
 * view slot is separate from the lists and is filled, emptied and released under its own lock.
 */
#include "core/backup/progress.h"

#include <variant>

#include "base/utf8.h"
#include "core/select/excludes.h"
#include "core/select/home_rules.h"
#include "platform/user.h"

namespace ferrolune::backup {
namespace {

// The size test and the append share one locked update, so two threads can't both take the last
// place. False means the list was full and the entry was not stored.
template <class T>
bool append_capped(Locked<std::vector<T>>& list, size_t cap, T entry) {
  return list.update([&](std::vector<T>& held) {
    if (held.size() >= cap) return false;
    held.push_back(std::move(entry));
    return true;
  });
}

}  // namespace

void Progress::saved(std::string_view path, uint64_t size) {
  append_capped(saved_files, kListCap, PathSize{std::string(path), size});
}

void Progress::problem(std::string_view path, std::string why) {
  append_capped(problems, kListCap, PathNote{std::string(path), std::move(why)});
}

void Progress::unreadable(std::string_view path, std::string why) {
  // `why` is copied here because the next call moves it away.
  append_capped(unreadable_list, kListCap, PathNote{std::string(path), why});
  problem(path, std::move(why));
}

void Progress::changing(std::string_view path, std::string why) {
  // Counted before the capped append, so the counter keeps growing after the list is full.
  changing_files.fetch_add(1, std::memory_order_relaxed);
  append_capped(changing_list, kListCap, PathNote{std::string(path), why});
  problem(path, std::move(why));
}

void Progress::waiting(std::string_view path, uint64_t size) {
  PathSize entry{utf8::lossy(path), size};
  waiting_for_ok.update([&](std::vector<PathSize>& list) { list.push_back(std::move(entry)); });
}

void Progress::newly_marked(std::string_view path, std::string reason) {
  // The lookup is passed as a function so that a folder that still fits in the list costs none.
  newly_marked_with(path, std::move(reason), [] { return platform::home_folder(); });
}

void Progress::newly_marked(std::string_view path, std::string reason,
                            const std::optional<std::filesystem::path>& home) {
  newly_marked_with(path, std::move(reason), [&] { return home; });
}

void Progress::newly_marked_with(std::string_view path, std::string reason,
                                 const std::function<std::optional<std::filesystem::path>()>& home) {
  PathNote entry{utf8::lossy(path), std::move(reason)};
  // `entry` is passed as a copy, since it is needed again below if the list is full.
  if (append_capped(newly_marked_folders, kListCap, entry)) return;
  // The list never shrinks, so it is still full once the home folder is
  // known; the lookup is kept out of the lock.
  const std::optional<std::filesystem::path> at = home();
  if (excludes::in_a_tools_place(std::filesystem::path(path), at)) return;
  newly_marked_folders.update([&](std::vector<PathNote>& list) {
    // The replacement keeps the list's length and order: if the third of 200 entries gives way,
    // the new one becomes third. If no held entry is in a tool's place, the new one is dropped.
    for (PathNote& held : list) {
      if (excludes::in_a_tools_place(std::filesystem::path(held.first), at)) {
        held = std::move(entry);
        return;
      }
    }
  });
}

void Progress::kept_despite_mark(std::string_view path, std::string reason) {
  append_capped(kept_despite, kKeptDespiteCap, PathNote{utf8::lossy(path), std::move(reason)});
}

void Progress::kept_out(std::string_view path, std::string_view reason,
                        const tree::Node& previous) {
  if (reason == excludes::kYouExcluded) return;
  const auto* folder = std::get_if<tree::Folder>(&previous.kind);
  // A folder stands for the files beneath it, any other node for one.
  const uint64_t files = folder ? folder->files : 1;
  const uint64_t bytes = previous.size;
  std::string text = utf8::lossy(path);

  kept_out_list.update([&](std::vector<KeptOut>& list) {
    if (list.size() < kListCap) {
      list.push_back({text, std::string(reason), files, bytes});
    } else {
      kept_out_beyond.fetch_add(1, std::memory_order_relaxed);
    }
    // Runs whether or not the entry fitted above, so the totals have no cap: the 201st entry
    // raises `kept_out_beyond` to 1 and still adds its files and bytes to its group.
    by_reason_.update([&](std::map<std::string, excludes::SkipGroup>& by_reason) {
      auto [it, added] = by_reason.try_emplace(std::string(reason));
      excludes::SkipGroup& group = it->second;
      if (added) group.reason = std::string(reason);
      group.files += files;
      group.bytes += bytes;
      if (folder) {
        group.folders += 1;
        group.counted.push_back(text);
        // `text` is moved only here, after its last copy.
        group.name_folder(std::move(text), bytes);
      }
    });
  });
}

Counts Progress::counts() const {
  Counts c;
  c.files_seen = read(files_seen);
  c.files_unchanged = read(files_unchanged);
  c.files_read = read(files_read);
  c.folders = read(folders);
  c.bytes_seen = read(bytes_seen);
  c.bytes_reading = read(bytes_reading);
  c.bytes_read = read(bytes_read);
  c.bytes_new = read(bytes_new);
  c.bytes_uploaded = read(bytes_uploaded);
  c.packs_uploaded = read(packs_uploaded);
  c.skipped = read(skipped);
  c.errors = read(errors);
  c.changing_files = read(changing_files);
  c.held_still = read(held_still);
  c.kept_out_beyond = read(kept_out_beyond);
  return c;
}

std::vector<excludes::SkipGroup> Progress::left_by_reason() const {
  // The groups come out ordered by reason, as the map's keys are.
  return by_reason_.read([](const std::map<std::string, excludes::SkipGroup>& by_reason) {
    std::vector<excludes::SkipGroup> groups;
    groups.reserve(by_reason.size());
    for (const auto& [reason, group] : by_reason) groups.push_back(group);
    return groups;
  });
}

void Progress::hold_view(std::shared_ptr<consistent::View> view) {
  // The copy held before goes as a reference only: the view it names may
  // still be read through elsewhere.
  view_.set(std::move(view));
}

void Progress::let_go_of_view() {
  view_.update([](std::shared_ptr<consistent::View>& held) {
    // Emptying the slot first makes a repeated call find nothing to release.
    std::shared_ptr<consistent::View> view = std::move(held);
    held.reset();
    if (view) view->release();
  });
}

bool Progress::holds_view() const {
  return view_.read([](const std::shared_ptr<consistent::View>& view) { return view != nullptr; });
}

}  // namespace ferrolune::backup
