/*
 * Turns unix seconds into a local minute of the day to judge a daily window, and turns a window
 * boundary back into unix seconds. in_window and next_change share one test, so they agree on
 * which side of a boundary a moment falls. The text functions at the end write local dates and
 * times for messages.
 */
#include "core/state/quiet_hours.h"

#include <time.h>

#include "base/utf8.h"

namespace ferrolune::config {

namespace {

bool inside(const Window& w, uint16_t minute) {
  if (w.start < w.end) return w.start.minutes <= minute && minute < w.end.minutes;
  // Over midnight: 22:00 to 07:00 is 1320 to 420, so 23:00 (1380) and 06:59 (419) are inside and
  // 07:00 (420) is not.
  return minute >= w.start.minutes || minute < w.end.minutes;
}

uint16_t local_minute(uint64_t now, tm& local) {
  time_t t = static_cast<time_t>(now);
  ::localtime_r(&t, &local);
  return static_cast<uint16_t>((local.tm_hour * 60 + local.tm_min) % kMinutesPerDay);
}

// The moment of `minutes` past midnight on `day` plus `days_on`, daylight
// saving left to the library.
int64_t at_minute(tm day, uint16_t minutes, int days_on) {
  day.tm_hour = minutes / 60;
  day.tm_min = minutes % 60;
  day.tm_sec = 0;
  // mktime carries a day past the end of the month, so 31 January plus one becomes 1 February.
  day.tm_mday += days_on;
  day.tm_isdst = -1;
  return static_cast<int64_t>(::mktime(&day));
}

}  // namespace

bool in_window(const Window& window, uint64_t now) {
  tm local{};
  return inside(window, local_minute(now, local));
}

uint64_t next_change(const Window& window, uint64_t now) {
  tm local{};
  uint16_t minute = local_minute(now, local);
  uint16_t boundary = inside(window, minute) ? window.end.minutes : window.start.minutes;
  int64_t same_day = at_minute(local, boundary, 0);
  // At 23:00 in a window from 22:00 to 07:00, today's 07:00 is past and tomorrow's is taken; at
  // 06:00 today's still lies ahead.
  if (same_day > static_cast<int64_t>(now)) return static_cast<uint64_t>(same_day);
  return static_cast<uint64_t>(at_minute(local, boundary, 1));
}

Result<Window> parse_window(std::string_view start, std::string_view end) {
  Window w{FL_TRY(parse_time_of_day(start)), FL_TRY(parse_time_of_day(end))};
  if (std::optional<std::string> problem = Window::check(w)) return fail(Error::text(*problem));
  return w;
}

}  // namespace ferrolune::config

namespace ferrolune::schedule {

std::string date_text(uint64_t when) {
  time_t t = static_cast<time_t>(when);
  tm local{};
  ::localtime_r(&t, &local);
  char buf[64];
  size_t n = ::strftime(buf, sizeof buf, "%e %b %Y", &local);
  std::string text = utf8::lossy(std::string_view(buf, n));
  size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

std::string moment_text(uint64_t when, uint64_t now) {
  time_t t = static_cast<time_t>(when);
  time_t n = static_cast<time_t>(now);
  tm local{};
  tm today{};
  ::localtime_r(&t, &local);
  ::localtime_r(&n, &today);
  char buf[16];
  size_t len = ::strftime(buf, sizeof buf, "%H:%M", &local);
  std::string text(buf, len);
  // The day of the year alone would match the same day in another year.
  if (local.tm_year != today.tm_year || local.tm_yday != today.tm_yday) {
    text += " on " + date_text(when);
  }
  return text;
}

}  // namespace ferrolune::schedule
