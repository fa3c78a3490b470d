/*
 * Converts between clock text and a count of minutes. read_time_of_day does the parsing and
 * answers only with a value or nothing; parse_time_of_day turns nothing into an Error, and the
 * JSON reader into a failure on its input, both worded by not_a_time_of_day. Writing goes through
 * fmt, whose output parses back to the same minutes.
 */
#include "core/records/time_of_day.h"

#include <fmt/format.h>

namespace ferrolune::config {

namespace {

// One or more decimal digits after an optional "+", as an unsigned 16-bit
// number: any number of leading zeros, nothing above 65535.
std::optional<uint32_t> read_u16(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Checked at each digit, so v is at most 65535 before the next multiplication and a long run
    // of digits can't wrap uint32_t.
    if (v > UINT16_MAX) return std::nullopt;
  }
  return v;
}

}  // namespace

std::string TimeOfDay::fmt() const {
  return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

std::string not_a_time_of_day(std::string_view text) {
  return fmt::format("{} isn't a time of day. Write it like 22:00", text);
}

std::optional<TimeOfDay> read_time_of_day(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<uint32_t> hour = read_u16(text.substr(0, colon));
  // A second colon stays in this part and fails as a non-digit, so "7:05:30" is refused.
  std::optional<uint32_t> minute = read_u16(text.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  // "22:30" gives 22 * 60 + 30 = 1350; the largest, "23:59", gives 1439, so the cast loses
  // nothing.
  return TimeOfDay{static_cast<uint16_t>(*hour * 60 + *minute)};
}

Result<TimeOfDay> parse_time_of_day(std::string_view text) {
  if (std::optional<TimeOfDay> t = read_time_of_day(text)) return *t;
  return fail(Error::text(not_a_time_of_day(text)));
}

void TimeOfDayForm::write(json::Writer& w, const TimeOfDay& t) const { w.string(t.fmt()); }

bool TimeOfDayForm::read(json::Input& in, TimeOfDay& out) const {
  std::string text;
  if (!in.read_string(text, "a string")) return false;
  std::optional<TimeOfDay> t = read_time_of_day(text);
  if (!t) return in.fail(not_a_time_of_day(text));
  // Assigned only after a full parse, so a failed read leaves out as it was.
  out = *t;
  return true;
}

}  // namespace ferrolune::config
