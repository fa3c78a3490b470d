#include "core/repo/catch_up.h"

#include <string_view>

namespace ferrolune::repo {

std::vector<std::string> gone_from(const std::vector<store::ObjectInfo>& listing,
                                   const std::unordered_set<std::string>& seen) {
  std::unordered_set<std::string_view> listed;
  for (const store::ObjectInfo& info : listing) {
    size_t slash = info.key.rfind('/');
    listed.insert(std::string_view(info.key).substr(slash == std::string::npos ? 0 : slash + 1));
  }
  std::vector<std::string> gone;
  for (const std::string& name : seen) {
    if (!listed.contains(name)) gone.push_back(name);
  }
  return gone;
}

}  // namespace ferrolune::repo
