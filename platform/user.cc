#include "platform/user.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace ferrolune::platform {
namespace {

// A text field of the real user's entry in the password database; none
// when there is no entry or no such field.
std::optional<std::string> password_field(char* passwd::*field) {
  std::vector<char> buf(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  if (!(found->*field)) return std::nullopt;
  return std::string(found->*field);
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  auto dir = password_field(&passwd::pw_dir);
  if (!dir) return std::nullopt;
  return std::filesystem::path(*dir);
}

std::optional<std::string> user_name() {
  auto name = password_field(&passwd::pw_name);
  if (name && name->empty()) return std::nullopt;
  return name;
}

}  // namespace ferrolune::platform
