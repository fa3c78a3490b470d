#include "core/select/gitignore_judge.h"

#include <string>

#include "core/select/gitignore.h"
#include "core/select/gitindex.h"

namespace ferrolune::excludes {

// One pattern line taken apart: the leading '!' of a negation and one
// trailing '/' (every tested thing is a folder) are gone; a pattern with a
// '/' left in it is anchored to the .gitignore's folder, and then loses one
// leading '/'.
struct IgnoreJudge::Shape {
  std::string_view text;
  bool negation = false;
  bool folder_only = false;
  bool anchored = false;
};

namespace {

std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool only_wildcards(std::string_view p) {
  return p.find_first_not_of("*?") == std::string_view::npos;
}

// A run of two or more stars is git's "any folders" only where it stands
// for whole components; elsewhere git reads it as a single star, which
// never crosses a '/'.
bool misplaced_double_star(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] != '*') {
      ++i;
      continue;
    }
    size_t end = p.find_first_not_of('*', i);
    if (end == std::string_view::npos) end = p.size();
    bool whole = (i == 0 || p[i - 1] == '/') && (end == p.size() || p[end] == '/');
    if (end - i >= 2 && !whole) return true;
    i = end;
  }
  return false;
}

// A positive pattern this matcher would read differently from git: bracket
// classes and escapes it does not know, and (where the text has folders in
// it) a double star that git takes for a single one. Such a line ignores
// nothing here.
bool beyond_reach(std::string_view p, bool anchored) {
  if (p.find_first_of("[\\") != std::string_view::npos) return true;
  return anchored && misplaced_double_star(p);
}

// Whether the pattern could match something inside the folder `text`
// names: the pattern reaches the end of `text` with a '/' still to come, or
// a `**/` could carry it past the folder.
bool reaches_below(std::string_view pattern, std::string_view text) {
  LivePositions live(text.size());
  while (!pattern.empty()) {
    if (!live.any()) return false;
    if (pattern[0] == '/' && live.at(text.size())) return true;
    if (pattern.size() > 2 && pattern.starts_with("**/")) return true;
    pattern.remove_prefix(glob_step(live, pattern, text));
  }
  return false;
}

bool pattern_line(std::string_view line) { return !line.empty() && !line.starts_with('#'); }

// `name` applied to each '/'-separated component of `path`.
std::string per_component(std::string_view path, std::string (*name)(std::string_view)) {
  std::string out;
  out.reserve(path.size());
  for (size_t at = 0;;) {
    size_t slash = path.find('/', at);
    out += name(path.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) break;
    out += '/';
    at = slash + 1;
  }
  return out;
}

}  // namespace

std::string path_key(std::string_view path) { return per_component(path, gitindex::same_name); }

std::string path_composed(std::string_view path) { return per_component(path, gitindex::composed); }

IgnoreJudge::Shape IgnoreJudge::shape_of(std::string_view line) {
  Shape s;
  if (line.starts_with('!')) {
    s.negation = true;
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    s.folder_only = true;
    line.remove_suffix(1);
  }
  s.anchored = line.find('/') != std::string_view::npos;
  if (line.starts_with('/')) line.remove_prefix(1);
  s.text = line;
  return s;
}

bool IgnoreJudge::read(std::string_view content, const Rel& rel) {
  for (std::string_view line : gitignore_lines(content)) {
    if (!pattern_line(line)) continue;
    work_ += (uint64_t{rel.raw.size()} + 1) * (uint64_t{line.size()} + 1);
    if (work_ > kIgnoreWorkLimit) return false;
    Shape s = shape_of(line);
    if (s.negation) {
      negation(s, rel);
    } else {
      positive(s, rel);
    }
  }
  return true;
}

void IgnoreJudge::positive(const Shape& s, const Rel& rel) {
  std::string_view p = s.text;
  // `*` alone and its like would leave out everything not tracked: no
  // project means that of a build folder.
  if (p.empty() || only_wildcards(p)) return;
  bool contents = false;
  if (!s.folder_only && p.ends_with("/*")) {
    p.remove_suffix(2);
    contents = true;
  }
  if (beyond_reach(p, s.anchored)) return;
  std::string_view raw = s.anchored ? rel.raw : last_component(rel.raw);
  std::string_view nfc = s.anchored ? rel.nfc : last_component(rel.nfc);
  if (glob_match(p, raw) && glob_match(p, nfc)) {
    verdict_ = Verdict::kIgnored;
    contents_ = contents;
  }
}

void IgnoreJudge::negation(const Shape& s, const Rel& rel) {
  // Matched both as written and blind to case and composition: a negation
  // that keeps a folder git would not keep costs only space.
  const std::string key_pattern = path_key(s.text);
  std::string_view raw = s.anchored ? rel.raw : last_component(rel.raw);
  std::string_view key = s.anchored ? rel.key : last_component(rel.key);
  constexpr std::string_view kUnread("[\\\0", 3);
  if (s.text.find_first_of(kUnread) != std::string_view::npos || reaches_below(s.text, raw) ||
      reaches_below(key_pattern, key)) {
    verdict_ = Verdict::kReincluded;
    return;
  }
  if (contents_ && !s.anchored) {
    verdict_ = Verdict::kReincluded;
    return;
  }
  if (glob_match(s.text, raw) || glob_match(key_pattern, key)) {
    verdict_ = Verdict::kReincluded;
    contents_ = false;
  }
}

bool IgnoreJudge::has_negation(std::string_view content) {
  for (std::string_view line : gitignore_lines(content)) {
    if (pattern_line(line) && line.starts_with('!')) return true;
  }
  return false;
}

}  // namespace ferrolune::excludes
