#include "core/repo/hooks.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/user.h"

namespace ferrolune::hooks {
namespace {

std::optional<std::string> real_getenv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void require_listed(std::string_view name) {
  if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) return;
  std::fprintf(stderr, "%.*s isn't on the list of what tests can set\n",
               static_cast<int>(name.size()), name.data());
  std::abort();
}

// Compares two paths part by part, so "/home/a/" and "/home/a/." equal
// "/home/a". Matters when a folder cannot be resolved (it does not exist).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      // A "." names the folder before it; only a leading one is a part.
      if (part.empty() || (part == "." && !out.empty())) continue;
      out.push_back(part.string());
    }
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace

Surroundings real_surroundings() { return {real_getenv, platform::home_folder}; }

Result<void> refuse_any() { return refuse_any(real_surroundings()); }

Result<void> refuse_any(const Surroundings& s) {
  for (std::string_view name : kNames) {
    if (s.getenv(std::string(name).c_str())) {
      return fail(
          "Ferrolune doesn't take {}, which is for tests. Unset it",
          name);
    }
  }
  auto home_var = s.getenv("HOME");
  if (!home_var) return {};
  auto home = s.home();
  if (!home) return {};
  if (!same_path(real_path(*home_var), real_path(*home))) {
    return fail(
        "HOME isn't this user's home folder, and Ferrolune only works in that one. Set HOME to "
        "that folder, or unset it");
  }
  return {};
}

std::optional<std::string> var(std::string_view name) {
  require_listed(name);
  return std::nullopt;
}

std::optional<std::string> var_os(std::string_view name) { return var(name); }

std::filesystem::path real_path(const std::filesystem::path& p) {
  char resolved[PATH_MAX];
  if (!::realpath(p.c_str(), resolved)) return p;
  return std::filesystem::path(resolved);
}

}  // namespace ferrolune::hooks
