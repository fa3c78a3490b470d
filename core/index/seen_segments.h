// The list of index segments already folded into the local index, and the
// two ways the state folder's lists of lines are read: as names and as ids.
//
// The list is the text file `segments` beside the local index files: one
// name per line, each line ended by a newline, in the order the names were
// added. Names are only appended; the whole file is replaced only by
// adopting a rebuilt list, or removed when the local index starts afresh.
// Loading never fails: an unreadable list reads as empty, and a line that
// is no name (empty, holding a NUL byte, or a last line without its line
// feed, as a power cut leaves an append) is passed over; either only makes
// catching up read segments in storage again.
//
// Thread-safety: SeenSegments has no lock of its own; its holder keeps it
// behind a mutex and adds under it. The line readers are pure functions.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::index {

// The lines of a text as lines::split cuts them. Every line, an empty one
// included, is taken exactly as it stands.
std::vector<std::string> read_names(std::string_view text);

// The lines that are exactly 32 hex digits (either case) as 16-byte ids; any
// other line is passed over.
std::set<Id16> read_ids(std::string_view text);

class SeenSegments {
 public:
  // The list kept in `file`; empty when the file is absent or unreadable.
  static SeenSegments load(std::filesystem::path file);

  // Appends the name to the file (created with mode 0600 when missing),
  // first cutting off a torn last line, syncs it, then adds it to the set.
  // On failure the set stays as it was.
  Result<void> add(const std::string& name);
  // Takes over `other`'s file and names, dropping this list's own, and
  // syncs the folder; `other` is left with no names. When `other` has no
  // file, this list's file is removed, so that both agree nothing was seen.
  Result<void> adopt(SeenSegments& other);

  const std::unordered_set<std::string>& names() const { return names_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::unordered_set<std::string> names_;
};

}  // namespace ferrolune::index
