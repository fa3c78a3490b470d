#include "core/select/path_set.h"

#include <algorithm>

namespace ferrolune::excludes {

std::string plain(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> relative_to(std::string_view path, std::string_view base) {
  std::string p = plain(path);
  std::string b = plain(base);
  // No base is above nothing: an unknown home folder must not hold every path.
  if (b.empty()) return std::nullopt;
  if (p == b) return std::string();
  if (b == "/") return p.starts_with('/') ? std::optional<std::string>(p.substr(1)) : std::nullopt;
  if (p.size() > b.size() && p.starts_with(b) && p[b.size()] == '/') return p.substr(b.size() + 1);
  return std::nullopt;
}

PathSet::PathSet(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) insert(p);
}

bool PathSet::contains_or_above(const std::filesystem::path& path) const {
  if (paths_.empty()) return false;
  std::string p = plain(path.native());
  for (;;) {
    if (paths_.contains(p)) return true;
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || p == "/") return false;
    p.resize(slash == 0 ? 1 : slash);
  }
}

bool PathSet::any_at_or_below(const std::filesystem::path& path) const {
  std::string base = plain(path.native());
  return std::ranges::any_of(paths_, [&](const std::string& p) { return relative_to(p, base).has_value(); });
}

std::vector<std::string> PathSet::sorted() const {
  std::vector<std::string> out(paths_.begin(), paths_.end());
  std::ranges::sort(out);
  return out;
}

}  // namespace ferrolune::excludes
