#include "cli/console/console.h"

#include <fmt/format.h>

#include "platform/clock.h"

namespace ferrolune::main {

std::string ago_at(uint64_t unix_time, uint64_t now) {
  const uint64_t age = now > unix_time ? now - unix_time : 0;
  if (age < 60) return "just now";
  if (age < 3600) return fmt::format("{} minutes ago", age / 60);
  if (age < 86400) return fmt::format("{} hours ago", age / 3600);
  return fmt::format("{} days ago", age / 86400);
}

std::string ago(uint64_t unix_time) {
  return ago_at(unix_time, platform::system_clock().unix_seconds());
}

std::string files_text(uint64_t count) {
  return count == 1 ? "1 file" : fmt::format("{} files", count);
}

std::string points_in_time_text(uint64_t count) {
  return count == 1 ? "1 point in time" : fmt::format("{} points in time", count);
}

}  // namespace ferrolune::main
