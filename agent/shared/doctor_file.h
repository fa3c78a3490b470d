// The doctor report as a file a person reads and sends on: written by the
// `doctor` command of the front end, and by the agent's when it is given a
// folder. The file is "ferrolune-doctor-{date}.txt" (the UTC date of
// `now`), created with mode 0600 and cut to nothing when it is there
// already, so a second report of the same day in the same folder replaces
// the first (keeping the first one's mode). Nothing is synced.
//
// Thread-safe: no state. Two writers of one file on one day would mix their
// texts; nothing here keeps them apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/shared/doctor_report.h"
#include "base/error.h"
#include "core/records/upkeep_shapes.h"

namespace ferrolune::doctor {

// "ferrolune-doctor-2024-06-11.txt".
std::string file_name(uint64_t now);

// The written file's path as text (bytes that are not UTF-8 as U+FFFD).
// Fails with "writing the report to {}" over the system's error when the
// file can't be opened, put into words first (InWords) when the folder
// isn't there or isn't a folder; a write that fails part-way leaves what
// was written.
Result<std::string> write_report(std::string_view text, const std::filesystem::path& folder,
                                 uint64_t now);

// The `doctor` reply of a report: its checks and the note, with the file it
// was written to in `folder` or, without a folder, the report itself.
Result<records::DoctorReply> doctor_reply_of(Report report,
                                             const std::optional<std::filesystem::path>& folder,
                                             uint64_t now);

}  // namespace ferrolune::doctor
