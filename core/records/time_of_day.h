// Times of day: the minutes since local midnight that quiet hours are made
// of, the text a person types for one ("22:00", "7:5") and the text shown and
// stored for one ("07:05").
//
// parse_time_of_day is the one parse of a typed or stored time: the quiet-hours
// command and every reader of a settings window use it, so a time that the
// command refuses can never come in through the settings file either. A
// TimeOfDay read from JSON goes through the same parse; written, in every
// form, it is the two-digit text of `fmt`.
//
// Plain values and pure functions; thread-safe.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace ferrolune::config {

inline constexpr uint16_t kMinutesPerDay = 24 * 60;

struct TimeOfDay;

// The JSON form of a TimeOfDay: a string, "07:05".
struct TimeOfDayForm {
  void write(json::Writer& w, const TimeOfDay& t) const;
  // Not a string: "invalid type: {}, expected a string"; a string that does
  // not parse: the time-of-day text below.
  bool read(json::Input& in, TimeOfDay& out) const;
};

struct TimeOfDay {
  uint16_t minutes = 0;  // since midnight, below kMinutesPerDay

  // "07:05": hour and minute, each with at least two digits.
  std::string fmt() const;

  auto operator<=>(const TimeOfDay&) const = default;
  static constexpr TimeOfDayForm json_form() { return {}; }
};

// "{text} isn't a time of day. Write it like 22:00", the text as given.
std::string not_a_time_of_day(std::string_view text);

// Hour and minute split at the first ":", each one or more decimal digits
// with one optional leading "+" (leading zeros allowed, no white space), the
// hour at most 23 and the minute at most 59. None when the text is anything
// else.
std::optional<TimeOfDay> read_time_of_day(std::string_view text);

// read_time_of_day, failing with the not_a_time_of_day text.
Result<TimeOfDay> parse_time_of_day(std::string_view text);

}  // namespace ferrolune::config
