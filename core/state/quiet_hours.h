// Quiet hours: a daily window of local time in which backups do not run,
// from `start` up to (not including) `end`, over midnight when `end` comes
// first. All times are this computer's local time as the C library's
// local-time functions give them (its zone and daylight-saving rules);
// nothing is kept in UTC. Also the short local date and time of day that
// messages about networks, drives and pauses use.
//
// Thread-safety: the functions read the process's time zone (set through
// TZ) and are safe to call from any thread while nobody changes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/records/settings.h"

namespace ferrolune::config {

// Whether the local time of day at `now` (unix seconds) lies in the window.
bool in_window(const Window& window, uint64_t now);

// The next boundary of the window after `now` (unix seconds): its end when
// `now` lies inside, else its start; on a day when clocks move, the local
// wall-clock time the C library gives for that hour and minute.
uint64_t next_change(const Window& window, uint64_t now);

// Both times through parse_time_of_day, start first; equal times fail with
// the text of Window::check.
Result<Window> parse_window(std::string_view start, std::string_view end);

}  // namespace ferrolune::config

namespace ferrolune::schedule {

// "5 Mar 2026": the local date, day without a leading blank.
std::string date_text(uint64_t when);

// "14:05", the local time of day at `when`; with " on 5 Mar 2026" after it
// when `when` falls on another local day than `now`.
std::string moment_text(uint64_t when, uint64_t now);

}  // namespace ferrolune::schedule
