/*
 * Keeps the watches in two flat buffers: an array sorted for binary search, and path bytes that
 * its entries point into by offset and length. Changes append new text and merely count the
 * dropped bytes in `dead_`; `compact`, called after them, squeezes those out and moves the
 * offsets.
 */
#include "platform/watch_table.h"

#include <algorithm>

namespace ferrolune::platform {
namespace {

// Below this much erased text a rebuild would save less than it costs.
constexpr size_t kCompactFrom = 64 << 10;

}  // namespace

size_t WatchTable::index_of(int wd) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), wd,
                             [](const Entry& entry, int key) { return entry.wd < key; });
  return static_cast<size_t>(it - entries_.begin());
}

void WatchTable::put(int wd, std::string_view path, bool root) {
  auto it = entries_.begin() + static_cast<std::ptrdiff_t>(index_of(wd));
  if (it != entries_.end() && it->wd == wd) {
    if (path_of(*it) == path) {
      it->root = root;
      return;
    }
    forget_text(*it);
    it = entries_.erase(it);
  }
  // The offset is taken before the append, so it marks where the new path will start.
  const Entry entry{wd, root, static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(path.size())};
  text_.append(path);
  entries_.insert(it, entry);
  compact();
}

std::optional<WatchTable::Watch> WatchTable::find(int wd) const {
  const size_t i = index_of(wd);
  if (i == entries_.size() || entries_[i].wd != wd) return std::nullopt;
  return Watch{path_of(entries_[i]), entries_[i].root};
}

void WatchTable::erase(int wd) {
  const size_t i = index_of(wd);
  if (i == entries_.size() || entries_[i].wd != wd) return;
  forget_text(entries_[i]);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
  compact();
}

// `text_` stays put while the entries are filtered, so the views handed to `drop` hold; neither
// callback may change the table.
void WatchTable::erase_if(const std::function<bool(const Watch&)>& drop, const std::function<void(int)>& erased) {
  std::erase_if(entries_, [&](const Entry& entry) {
    if (!drop(Watch{path_of(entry), entry.root})) return false;
    forget_text(entry);
    erased(entry.wd);
    return true;
  });
  compact();
}

void WatchTable::forget_text(const Entry& entry) { dead_ += entry.size; }

void WatchTable::compact() {
  // With 64 KiB dead, a 100 KiB buffer is rebuilt to 36 KiB, while one of 200 KiB waits until half
  // of it is dead.
  if (dead_ < kCompactFrom || dead_ * 2 < text_.size()) return;
  std::string text;
  text.reserve(text_.size() - dead_);
  for (Entry& entry : entries_) {
    // The view is taken through the old offset, before `at` is set for the new buffer.
    const std::string_view path = path_of(entry);
    entry.at = static_cast<uint32_t>(text.size());
    text.append(path);
  }
  text_ = std::move(text);
  dead_ = 0;
}

}  // namespace ferrolune::platform
