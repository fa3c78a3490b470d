/*
 * Splits paths into views of their names and compares those lists. Equality, prefix and order thus
 * agree on which spellings are one path. Only text is read: links are not followed, and ".." stays
 * an ordinary name.
 */
#include "core/state/path_compare.h"

#include <algorithm>

namespace ferrolune::config {

std::vector<std::string_view> components(const std::filesystem::path& path) {
  std::string_view text = path.native();
  std::vector<std::string_view> parts;
  // The root counts as a component, so "/a" gives "/" and "a" and differs from the relative "a".
  if (text.starts_with('/')) parts.push_back(text.substr(0, 1));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view name = text.substr(at, end - at);
    // A leading "." of a relative path says where it starts; anywhere else
    // it names the folder it stands in.
    if (!name.empty() && (name != "." || parts.empty())) parts.push_back(name);
    at = end + 1;
  }
  return parts;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

bool holds_same_path(const std::vector<std::filesystem::path>& paths,
                     const std::filesystem::path& path) {
  for (const std::filesystem::path& p : paths) {
    if (same_path(p, path)) return true;
  }
  return false;
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base) {
  std::vector<std::string_view> p = components(path);
  std::vector<std::string_view> b = components(base);
  // The size test must come first: std::equal reads as many elements of `p` as `b` has.
  return b.size() <= p.size() && std::equal(b.begin(), b.end(), p.begin());
}

bool PathLess::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
  std::vector<std::string_view> x = components(a);
  std::vector<std::string_view> y = components(b);
  // Plain byte order would put "/a-b" before "/a/b"; here "a" sorts before "a-b".
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace ferrolune::config
