// The inotify tree's table of watches: for each watch descriptor, the path
// of the folder it watches and whether that folder is a root.
//
// The table lives as long as the agent, with one entry for every folder
// under the roots, and is filled while events are handled, among the many
// short-lived blocks that handling makes. Kept as one block per entry
// (a map node, a path string), it would leave those entries strewn over
// the pages the short-lived blocks freed, and none of those pages could go
// back to the system. So it is flat: one array of entries sorted by
// descriptor, one buffer of path bytes, rebuilt whole once more than half
// of the buffer belongs to erased entries.
//
// Contract: a path given by `find` stays valid until the next `put`,
// `erase` or `erase_if`, and is never given back to `put`. Paths are at most
// 4 GiB in all.
//
// Thread-safety: none; the tree guards it with its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrolune::platform {

class WatchTable {
 public:
  struct Watch {
    std::string_view path;
    bool root = false;
  };

  // Adds the watch, or gives a known descriptor its new path and root flag.
  void put(int wd, std::string_view path, bool root);
  std::optional<Watch> find(int wd) const;
  void erase(int wd);
  // Erases every watch for which `drop` holds, and tells `erased` each
  // descriptor so erased.
  void erase_if(const std::function<bool(const Watch&)>& drop, const std::function<void(int)>& erased);
  size_t size() const { return entries_.size(); }
  // The bytes the path buffer holds, erased paths included.
  size_t text_bytes() const { return text_.size(); }

 private:
  struct Entry {
    int wd;
    bool root;
    uint32_t at;
    uint32_t size;
  };

  size_t index_of(int wd) const;  // where an entry for `wd` is or would go
  std::string_view path_of(const Entry& entry) const { return std::string_view(text_).substr(entry.at, entry.size); }
  void forget_text(const Entry& entry);
  void compact();

  std::vector<Entry> entries_;  // sorted by wd; new descriptors count up, so most go at the end
  std::string text_;
  size_t dead_ = 0;  // bytes of text_ no entry uses
};

}  // namespace ferrolune::platform
