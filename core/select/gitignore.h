// Whether a project's own .gitignore files keep a folder out of its
// repository, answered by reading them without running git.
//
// Some build and dependency folders are left out of the backup only when
// their project ignores them too. A wrong "ignored" loses work, a wrong "not
// ignored" costs space; so this module is no complete git: it answers true
// only when the .gitignore files clearly ignore the folder as a whole (or all
// of its contents), and false whenever a pattern is beyond its reach, a file
// cannot be read, or the work grows too large.
//
//   ignored_by_project  true when the .gitignore files from the enclosing
//                       repository's top folder down to the folder's parent
//                       ignore `path`; only the parent's when there is no
//                       repository, or when the repository is the home folder
//                       or above it. Never fails: every doubt is false.
//   read_gitignore      a folder's .gitignore: none when absent, a symbolic
//                       link or not a regular file; an error when it cannot be
//                       read, is over 65,536 bytes, or has a line that is not
//                       a comment and is over 4,096 bytes.
//   gitignore_lines     the lines of a .gitignore as they are judged: a leading
//                       byte-order mark skipped, split at "\n", one trailing
//                       "\r" and then trailing spaces dropped.
//   glob_match          whole-text match; tokens `**/`, `**`, `*`, `?` and
//                       single bytes (no bracket classes, no escapes); `*` and
//                       `?` never match '/'. Costs pattern × text length: it
//                       keeps the set of live text positions, never backtracks.
//   glob_step           one token of that match, for callers that need to look
//                       between tokens.
//
// Pure functions apart from reading the file system; no state between calls;
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrolune::excludes {

// A .gitignore larger than this is not read at all.
inline constexpr uint64_t kGitignoreLimit = 65'536;
// No path is this long, so a longer pattern line is no pattern git writes.
inline constexpr size_t kGitignoreLineLimit = 4'096;
// The work one question may do, in (relative path length + 1) × (pattern
// line length + 1) units, which bounds the glob matching it runs.
inline constexpr uint64_t kIgnoreWorkLimit = 0x1000000;

bool ignored_by_project(const std::filesystem::path& path, const std::filesystem::path& home);

Result<std::optional<std::string>> read_gitignore(const std::filesystem::path& folder);

std::vector<std::string_view> gitignore_lines(std::string_view content);

bool glob_match(std::string_view pattern, std::string_view text);

// The text positions 0..n that the pattern consumed so far can end at; a new
// set has only position 0 live.
class LivePositions {
 public:
  explicit LivePositions(size_t text_size);
  bool any() const;
  bool at(size_t position) const { return now_[position] != 0; }

 private:
  friend size_t glob_step(LivePositions& live, std::string_view rest, std::string_view text);
  std::vector<uint8_t> now_;
  std::vector<uint8_t> next_;
};

// Consumes the token at the start of `rest` (which must not be empty) over
// `text` and advances `live`; answers the pattern bytes taken (1, 2 or 3).
size_t glob_step(LivePositions& live, std::string_view rest, std::string_view text);

}  // namespace ferrolune::excludes
