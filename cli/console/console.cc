#include "cli/console/console.h"

#include <fmt/format.h>

#include "platform/clock.h"

namespace ferrolune::main {

std::string format_size(uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes < 1'000'000) return fmt::format("{} KB", bytes / 1000);
  if (bytes < 1'000'000'000) return fmt::format("{:.0f} MB", b / 1e6);
  if (bytes < 100'000'000'000) {
    std::string text = fmt::format("{:.1f} GB", b / 1e9);
    // "2 GB", not "2.0 GB".
    if (size_t at = text.find(".0 "); at != std::string::npos) {
      text = text.substr(0, at) + " " + text.substr(at + 3);
    }
    return text;
  }
  if (bytes < 1'000'000'000'000) return fmt::format("{:.0f} GB", b / 1e9);
  return fmt::format("{:.2f} TB", b / 1e12);
}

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
