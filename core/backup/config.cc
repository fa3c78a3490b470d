/*
 * Everything here rests on one lazy walk over a path's components, which allocates nothing and
 * never asks the file system. Stepping two walks together gives the order or tells whether one
 * path contains the other. ChangedSet sorts its `paths` anew on construction and after each merge,
 * because `touches` runs a binary search that relies on the same order. Names are compared as raw
 * bytes and ".." is an ordinary component, so two spellings through a link stay different paths.
 */
#include "core/backup/config.h"

#include <algorithm>
#include <cstring>

namespace ferrolune::backup {
namespace {

// Walks the components of a path: "/" first for an absolute path, then each
// name, passing over empty and single-dot components.
class Components {
 public:
  explicit Components(std::string_view s) : s_(s), root_(!s.empty() && s[0] == '/') {}

  // The views returned point into the string given, except the literal root. "/a//./b/" gives "/",
  // "a", "b", then none.
  std::optional<std::string_view> next() {
    if (root_) {
      root_ = false;
      return std::string_view("/");
    }
    while (i_ < s_.size()) {
      size_t start = i_;
      while (i_ < s_.size() && s_[i_] != '/') ++i_;
      std::string_view part = s_.substr(start, i_ - start);
      while (i_ < s_.size() && s_[i_] == '/') ++i_;
      if (!part.empty() && part != ".") return part;
    }
    return std::nullopt;
  }

 private:
  std::string_view s_;
  bool root_;
  size_t i_ = 0;
};

int compare_bytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not be given.
  if (int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n); c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return compare_paths(a.native(), b.native()) < 0;
}
bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  return compare_paths(a.native(), b.native()) == 0;
}

// Stable sort by path order, then the first of each run of equal paths.
void sort_unique(std::vector<std::filesystem::path>& paths) {
  if (paths.size() <= 20) {
    for (size_t i = 1; i < paths.size(); ++i) {
      // Swapping only on strictly less keeps equal paths in arrival order, as the stable sort does
      // for longer lists.
      for (size_t j = i; j > 0 && path_less(paths[j], paths[j - 1]); --j) {
        std::swap(paths[j], paths[j - 1]);
      }
    }
  } else {
    std::stable_sort(paths.begin(), paths.end(), path_less);
  }
  paths.erase(std::unique(paths.begin(), paths.end(), path_equal), paths.end());
}

}  // namespace

// Plain string order would put "/a-b" before "/a/b", since '-' sorts before '/', and so part a
// folder from its contents.
int compare_paths(std::string_view a, std::string_view b) {
  Components x(a), y(b);
  for (;;) {
    std::optional<std::string_view> p = x.next(), q = y.next();
    if (!p || !q) return p ? 1 : (q ? -1 : 0);
    if (int c = compare_bytes(*p, *q); c != 0) return c;
  }
}

// A folder without components, such as "" or ".", contains every path.
bool path_within(std::string_view path, std::string_view folder) {
  Components x(path), y(folder);
  for (;;) {
    std::optional<std::string_view> f = y.next();
    if (!f) return true;
    std::optional<std::string_view> p = x.next();
    if (!p || *p != *f) return false;
  }
}

ChangedSet::ChangedSet(std::vector<std::filesystem::path> list) : paths(std::move(list)) {
  sort_unique(paths);
}

void ChangedSet::merge(ChangedSet other) {
  // Appended after the set's own paths, so its own spelling survives where both hold an equal
  // path.
  paths.insert(paths.end(), std::make_move_iterator(other.paths.begin()),
               std::make_move_iterator(other.paths.end()));
  sort_unique(paths);
  rescan.insert(rescan.end(), std::make_move_iterator(other.rescan.begin()),
                std::make_move_iterator(other.rescan.end()));
}

bool ChangedSet::touches(const std::filesystem::path& folder) const {
  // The first path not before `folder` is the folder itself or else its first descendant, so one
  // entry decides. With /a/x and /ab, asking for /a lands on /a/x.
  auto it = std::lower_bound(paths.begin(), paths.end(), folder, path_less);
  return it != paths.end() && path_within(it->native(), folder.native());
}

BackupConfig::BackupConfig(std::vector<std::filesystem::path> sources_, std::string host_,
                           excludes::Excludes excludes_)
    : sources(std::move(sources_)), host(std::move(host_)), excludes(std::move(excludes_)) {}

}  // namespace ferrolune::backup
