/*
 * Reduces stored keys to their last part, finds the remembered names that no listed key ends in,
 * and writes a sorted set of names as text.
 */
#include "core/repo/catch_up.h"

#include <utility>

namespace ferrolune::repo {

std::string_view segment_name(std::string_view key) {
  size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::vector<std::string> gone_from(const std::vector<store::ObjectInfo>& listing,
                                   const std::unordered_set<std::string>& seen) {
  // Views into the keys of `listing`, which outlives this set. The result follows the hash order
  // of `seen`, so it is unsorted.
  std::unordered_set<std::string_view> listed;
  for (const store::ObjectInfo& info : listing) listed.insert(segment_name(info.key));
  std::vector<std::string> gone;
  for (const std::string& name : seen) {
    if (!listed.contains(name)) gone.push_back(name);
  }
  return gone;
}

std::string join_names(const std::set<std::string>& names) {
  std::string text;
  bool first = true;
  for (const std::string& name : names) {
    if (!std::exchange(first, false)) text += '\n';
    text += name;
  }
  return text;
}

}  // namespace ferrolune::repo
