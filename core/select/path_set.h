// Sets of paths that compare component by component, so that "/a//b/" and
// "/a/b" are one path, and the path questions the exclusion rules ask of
// them (the path itself, an ancestor, anything at or below).
//
// `plain` is the one spelling kept: repeated separators collapsed, a trailing
// one dropped ("/" stays "/"); "." and ".." are components like any other.
// A set is read-only once built; any number of threads may read it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ferrolune::excludes {

std::string plain(std::string_view path);

// The part of `path` below `base` ("" for `base` itself), or none when
// `path` does not lie at or below `base`; both compared as plain paths.
std::optional<std::string> relative_to(std::string_view path, std::string_view base);

class PathSet {
 public:
  PathSet() = default;
  explicit PathSet(const std::vector<std::filesystem::path>& paths);

  void insert(const std::filesystem::path& path) { paths_.insert(plain(path.native())); }
  bool contains(const std::filesystem::path& path) const { return paths_.contains(plain(path.native())); }
  // The path itself or one of its folders, up to and including "/".
  bool contains_or_above(const std::filesystem::path& path) const;
  // Some path of the set lies at or below `path`.
  bool any_at_or_below(const std::filesystem::path& path) const;
  bool empty() const { return paths_.empty(); }
  // In byte order.
  std::vector<std::string> sorted() const;

 private:
  std::unordered_set<std::string> paths_;
};

}  // namespace ferrolune::excludes
