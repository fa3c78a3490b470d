// The text form of a file path inside a record.
//
// Records that carry a path as text (a search hit, a snapshot's folder, a
// tally's folder names) fill that field through `path_text`. A Linux file
// name need not be UTF-8; the lossy form keeps every valid character and puts
// U+FFFD in place of each ill-formed run, so the record can always be written,
// and what is read back equals what was built. Fields declared as paths keep
// the JSON engine's own rule instead (such a record cannot be written).
//
// Where the two processes must agree on the very file (a request naming a
// path, a listing or search hit the front end shows), the lossy text goes
// with the path's exact bytes in base64, but only when the text lost some:
// a UTF-8 path travels as text alone, as it always has.
//
// Pure functions; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolune::records {

std::string path_text(const std::filesystem::path& path);

// The base64 of `bytes` when they aren't UTF-8; none when the text form
// holds them whole.
std::optional<std::string> exact_bytes(std::string_view bytes);

// The bytes `base64` carries; none when it isn't base64.
std::optional<std::string> from_exact(std::string_view base64);

}  // namespace ferrolune::records
