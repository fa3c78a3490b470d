/*
 * Words ages and counts for people, leaving singular or plural to plural::count. ago only adds the
 * clock reading to ago_at.
 */
#include "cli/console/console.h"

#include "base/plural.h"
#include "platform/clock.h"

namespace ferrolune::main {

std::string ago_at(uint64_t unix_time, uint64_t now) {
  // Unsigned subtraction would wrap for a time ahead of now, so such an age becomes 0.
  const uint64_t age = now > unix_time ? now - unix_time : 0;
  if (age < 60) return "just now";
  if (age < 3600) return plural::count(age / 60, "minute", "minutes") + " ago";
  // Division drops the remainder: 7199 seconds is still 1 hour.
  if (age < 86400) return plural::count(age / 3600, "hour", "hours") + " ago";
  return plural::count(age / 86400, "day", "days") + " ago";
}

std::string ago(uint64_t unix_time) {
  return ago_at(unix_time, platform::system_clock().unix_seconds());
}

std::string files_text(uint64_t count) {
  return plural::count(count, "file", "files");
}

std::string points_in_time_text(uint64_t count) {
  return plural::count(count, "point in time", "points in time");
}

}  // namespace ferrolune::main
