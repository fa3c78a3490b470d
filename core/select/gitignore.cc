#include "core/select/gitignore.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/select/gitignore_judge.h"

namespace ferrolune::excludes {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string_view>;

// The plain names of an absolute path, outermost first; none for a relative
// path or one that climbs with "..", whose folders cannot be told for sure
// without resolving it.
std::optional<Names> names_of(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  Names names;
  for (size_t at = 0; at <= path.size();) {
    size_t slash = std::min(path.find('/', at), path.size());
    std::string_view name = path.substr(at, slash - at);
    if (name == "..") return std::nullopt;
    if (!name.empty() && name != ".") names.push_back(name);
    at = slash + 1;
  }
  return names;
}

// The folder that holds names[depth]: depth 0 is the root.
fs::path folder_at(const Names& names, size_t depth) {
  std::string path = "/";
  for (size_t i = 0; i < depth; ++i) {
    if (i > 0) path += '/';
    path += names[i];
  }
  return fs::path(std::move(path));
}

bool has_git(const fs::path& folder) {
  struct stat st {};
  return ::stat((folder / ".git").c_str(), &st) == 0;
}

// Whether the folder at `depth` is the home folder or above it, comparing
// whole names.
bool home_or_above(const Names& names, size_t depth, const fs::path& home) {
  auto home_names = names_of(home.native());
  if (!home_names || depth > home_names->size()) return false;
  return std::equal(names.begin(), names.begin() + static_cast<ptrdiff_t>(depth), home_names->begin());
}

// The depth of the topmost folder whose .gitignore applies: the enclosing
// repository's top, or the parent alone when there is no repository or it
// takes in the home folder (a home folder kept under git is no project).
size_t top_depth(const Names& names, const fs::path& home) {
  const size_t parent = names.size() - 1;
  for (size_t depth = names.size(); depth-- > 0;) {
    if (has_git(folder_at(names, depth))) return home_or_above(names, depth, home) ? parent : depth;
  }
  return parent;
}

// A '/'-joined path with the offset at which each of its names starts, so
// that the path relative to any folder above is a suffix of it.
struct Joined {
  std::string text;
  std::vector<size_t> starts;

  explicit Joined(std::string joined) : text(std::move(joined)) {
    starts.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '/') starts.push_back(i + 1);
    }
  }
  std::string_view from(size_t depth) const { return std::string_view(text).substr(starts[depth]); }
};

std::string join(const Names& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += '/';
    out += name;
  }
  return out;
}

}  // namespace

bool ignored_by_project(const fs::path& path, const fs::path& home) {
  auto names = names_of(path.native());
  if (!names || names->empty()) return false;
  const size_t n = names->size();
  const size_t top = top_depth(*names, home);
  const Joined raw(join(*names));
  const Joined nfc(path_composed(raw.text));
  const Joined key(path_key(raw.text));
  IgnoreJudge judge;
  for (size_t depth = top; depth < n; ++depth) {
    auto content = read_gitignore(folder_at(*names, depth));
    if (!content) return false;
    if (!*content) continue;
    if (!judge.read(**content, {raw.from(depth), nfc.from(depth), key.from(depth)})) return false;
  }
  if (!judge.leans_ignored()) return false;
  auto own = read_gitignore(folder_at(*names, n));
  if (!own) return false;
  return judge.ignored(*own && IgnoreJudge::has_negation(**own));
}

}  // namespace ferrolune::excludes
