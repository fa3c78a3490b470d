// The text form of a file path inside a record.
//
// Records that carry a path as text (a search hit, a snapshot's folder, a
// tally's folder names) fill that field through `path_text`. A Linux file
// name need not be UTF-8; the lossy form keeps every valid character and puts
// U+FFFD in place of each ill-formed run, so the record can always be written,
// and what is read back equals what was built. Fields declared as paths keep
// the JSON engine's own rule instead (such a record cannot be written).
// Pure function; thread-safe.
#pragma once

#include <filesystem>
#include <string>

namespace ferrolune::records {

std::string path_text(const std::filesystem::path& path);

}  // namespace ferrolune::records
