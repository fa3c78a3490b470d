// What a restore's failures tell the person. The system's own words ("File
// exists", "Permission denied") say neither what is in the way nor what to
// do about it; for the failures a person can put right (a full disk, a file
// or folder in the way, a folder they can't write in) the text names the
// path that stands in the way and what to do. Every other failure reads as
// the system says it.
//
// The texts hold no ": ", so that a list of failures, which tells the
// failures of one cause once, finds the same cause in every file that a
// thing in the way stops.
//
// Internal to core/restore. Pure apart from looking at the folders above a
// path, to tell which of them isn't a folder; thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrolune::restore {

std::string system_text(int code);

// The failure `code` of a call on `at`, in a restore into `destination`.
std::string failure_text(int code, const std::filesystem::path& at,
                         const std::filesystem::path& destination);

// The same for a failure as an error: its system code and the path it
// names. A failure that isn't the system's reads as its whole chain.
std::string failure_text(const Error& e, const std::filesystem::path& destination);

// The failure `code` of setting the attribute `name` on the file `at`, in a
// restore into `destination`. A refusal is of the file itself, not of the
// folder it is in.
std::string attribute_failure_text(std::string_view name, int code,
                                   const std::filesystem::path& at,
                                   const std::filesystem::path& destination);

}  // namespace ferrolune::restore
