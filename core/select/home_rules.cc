/*
 * Judges a path by its position alone, without looking at the disk. in_home tries the table of
 * exact places, then hands what lies under an editor home to editor_cache. in_a_tools_place is
 * broader and goes by the first component below the home folder.
 */
#include "core/select/home_rules.h"

#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "core/select/path_set.h"
#include "platform/user.h"

namespace ferrolune::excludes {

namespace {

// Takes exactly two components, app then cache: "Code/logs" matches, while "Code" and
// "Code/logs/old" don't.
std::optional<std::string_view> editor_cache(std::string_view rest) {
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view app = rest.substr(0, slash);
  std::string_view cache = rest.substr(slash + 1);
  if (cache.find('/') != std::string_view::npos || !utf8::valid(app) || !utf8::valid(cache)) {
    return std::nullopt;
  }
  bool known = std::ranges::find(kEditorApps, app) != kEditorApps.end() &&
               std::ranges::find(kEditorCaches, cache) != kEditorCaches.end();
  return known ? std::optional<std::string_view>(kEditorCache) : std::nullopt;
}

}  // namespace

std::optional<std::string_view> in_home(std::string_view rel) {
  std::string p = plain(rel);
  if (p.empty()) return std::nullopt;
  // The table must come first: its "Claude/vm_bundles" row lies under an editor home, where
  // editor_cache would give no reason.
  for (const PlaceReason& row : kHomePlaces) {
    if (p == row.path) return row.reason;
  }
  for (std::string_view editors : kEditorHomes) {
    std::optional<std::string> rest = relative_to(p, editors);
    if (rest && !rest->empty()) return editor_cache(*rest);
  }
  return std::nullopt;
}

bool in_a_tools_place(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home) {
  if (!home) return false;
  std::optional<std::string> rest = relative_to(path.native(), home->native());
  if (!rest || rest->empty()) return false;
  std::string_view first = std::string_view(*rest).substr(0, rest->find('/'));
  // Only the first component counts, so ".config/x" is a tools' place and "Documents/.git" is not.
  return first == "Library" || first.starts_with('.');
}

bool in_a_tools_place(const std::filesystem::path& path) { return in_a_tools_place(path, platform::home_folder()); }

}  // namespace ferrolune::excludes
