// The small text makers of the front end's voice: sizes in decimal units,
// ages relative to now, counts of files and of points in time.
//
// Pure apart from reading the clock (`ago`); the `_at` form takes it as a
// value. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/sizes.h"

namespace ferrolune::main {

// "999 KB", "12 MB", "2 GB", "2.5 GB", "150 GB", "1.00 TB" (1 KB = 1000 bytes).
using sizes::format_size;
// The same, but "312 bytes" under a kilobyte: one file's size.
using sizes::format_size_of_file;

// "just now", "1 minute ago", "{} minutes ago", then hours and days the
// same way; a time in the future is just now.
std::string ago(uint64_t unix_time);
std::string ago_at(uint64_t unix_time, uint64_t now);

// "1 file" / "{} files"; "1 point in time" / "{} points in time".
std::string files_text(uint64_t count);
std::string points_in_time_text(uint64_t count);

}  // namespace ferrolune::main
