// Which folders of a git working tree lie on the way to a tracked entry,
// read straight from the repository's index file (without running git), and
// the name keys that compare file names the way the Mac's default file
// system does (blind to case and Unicode normalisation).
//
// Contract: `tracked_folders_within` never reports an error. Anything it
// cannot make sense of (a damaged, truncated, newer or crafted index, a
// shared index that cannot be had) gives nothing, which callers take as
// "may hold tracked work". Only folders are kept, never file names, and the
// memory kept is bounded by `Tracked::limit` (at most kMaxCost), by
// kMaxFolders folders and by a budget of name bytes no larger than the
// index itself, so a crafted version-4 index whose prefix compression would
// expand to far more text cannot make the reader work or allocate more.
//
// Thread-safety: pure functions. A Tracked is built by one read and never
// changed afterwards, so it may be shared read-only between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/bytes.h"

namespace ferrolune::gitindex {

// The most a caller may let one Tracked cost, whatever it asks for.
inline constexpr uint64_t kMaxCost = 25'165'824;
// Folders one Tracked may hold.
inline constexpr uint32_t kMaxFolders = 262'144;
// Longest path, and longest path component, an entry may carry.
inline constexpr size_t kMaxPath = 4'096;
inline constexpr size_t kMaxComponent = 1'024;
// What each kept folder or spelling adds to `cost` beyond its bytes.
inline constexpr uint64_t kEntryOverhead = 64;

struct Tracked {
  // Key: the parent folder's id as 4 big-endian bytes, then the folder's
  // name key (`same_name`). The top folder of the working tree is id 0; the
  // others are numbered 1, 2, ... in order of first appearance.
  std::unordered_map<std::string, uint32_t> folders;
  // Names that are not pure ASCII, as spelled in the index (4-byte
  // big-endian parent id, then the bytes), to their folder's id: each
  // spelling is normalised once only.
  std::unordered_map<std::string, uint32_t> spellings;
  // Folders stored as one entry (a path ending in "/", as a sparse index
  // writes them): everything below them counts as tracked.
  std::unordered_set<uint32_t> whole;
  uint64_t cost = 0;   // estimate of the memory held
  uint64_t limit = 0;  // the largest cost allowed

  // Whether the folder `rel` (relative to the working tree's top folder,
  // components separated by "/") lies on the way to a tracked entry or
  // inside a folder stored whole.
  bool holds(std::string_view rel) const;
};

// Gives the bytes of the shared index named by the lower-case hex object
// id, or nothing. May block.
using ReadShared = std::function<std::optional<Bytes>(std::string_view hex_name)>;

// Reads an index file (of version 2, 3 or 4, with 20- or 32-byte object
// ids) and, for a split index, its shared part fetched through
// `read_shared`. `limit` caps the Tracked's cost (and is itself capped at
// kMaxCost).
std::optional<Tracked> tracked_folders_within(ByteView data, const ReadShared& read_shared,
                                              uint64_t limit);

// The comparison key of a file name: equal for names the Mac's default file
// system takes for the same (Café composed or decomposed, CAFÉ, Straße and
// STRASSE). Pure ASCII is only lower-cased; bytes that are not valid UTF-8
// come back unchanged.
std::string same_name(std::string_view name);

// The composed (NFC) form of a name; pure ASCII and bytes that are not
// valid UTF-8 come back unchanged.
std::string composed(std::string_view name);

}  // namespace ferrolune::gitindex
