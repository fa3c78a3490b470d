// Paths compared as paths, not as byte strings: component by component, so
// that "/a//b", "/a/b/" and "/a/./b" name the same place as "/a/b", while
// letter case and Unicode forms still count. Settings, the guard and the
// keeper of note digests all compare through here, so a path one of them
// takes as known is known to the others.
//
// Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace ferrolune::config {

// "/" for an absolute path, then each name; empty names and "." past the
// first component are left out. The views point into `path`.
std::vector<std::string_view> components(const std::filesystem::path& path);

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Some path of `paths` is the same path as `path`.
bool holds_same_path(const std::vector<std::filesystem::path>& paths,
                     const std::filesystem::path& path);
// `path` is `base` or lies below it, judged on whole components: "/ab" does
// not lie in "/a".
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

// Orders paths by their components, each compared by its bytes.
struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

}  // namespace ferrolune::config
