#include "core/select/reasons.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/utf8.h"

namespace ferrolune::excludes {

bool is_safety(std::string_view reason) {
  return std::ranges::find(kSafetyReasons, reason) != kSafetyReasons.end();
}

bool goes_by_marks(std::string_view reason) {
  if (std::ranges::find(kMarkReasons, reason) != kMarkReasons.end()) return true;
  return std::ranges::any_of(kMarkReasonEndings,
                             [&](std::string_view end) { return reason.ends_with(end); });
}

namespace {

bool equal_ascii_lowered(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii::lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// The last component of `path` as a view into it: trailing slashes are not a
// component of their own.
std::string_view last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Doubt compresses: zstd keeps its output only when it is shorter, so trying
// costs time but never space.
bool worth_compressing(const std::filesystem::path& path) {
  std::string_view name = last_component(path.native());
  if (name.empty() || name == "." || name == "..") return true;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return true;
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || !utf8::valid(ext)) return true;
  return std::ranges::none_of(kCompressedExtensions,
                              [&](std::string_view known) { return equal_ascii_lowered(ext, known); });
}

}  // namespace ferrolune::excludes
