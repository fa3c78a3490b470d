// The one line of `status` that sums up what is left out of the backup:
// how many folders and files, their size, and when they were counted.
// A summary whose counts are missing or of the wrong type gives no line
// rather than a partial one.
//
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/records/status.h"

namespace ferrolune::main {

// The line for the status reply's `skipped_summary` (none when absent) at
// `now`; empty when there is nothing to say.
std::string skipped_summary_line(const std::optional<records::SkippedSummary>& summary,
                                 uint64_t now);

}  // namespace ferrolune::main
