// A minimal Mach-O reader: the libraries and run paths a program links.
//
// A universal file is read slice by slice (at most 16 slices); each image
// must be a 64-bit little-endian one whose load commands fit in 1 MiB and
// are each whole and in bounds. From the commands that load, re-export or
// add a run path, the text at the name offset up to its NUL (or the
// command's end) is taken; others are skipped. Anything out of shape is a
// failure. `linked_libraries_from` parses through a reader of byte ranges
// and touches nothing else; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace ferrolune::macho {

inline constexpr uint32_t kMaxSlices = 16;
inline constexpr uint32_t kMaxCommandBytes = 1024 * 1024;

// Fills `out` from `offset` on; fails when the file ends first.
using ReadAt = std::function<Result<void>(uint64_t offset, std::span<uint8_t> out)>;

Result<std::vector<std::string>> linked_libraries_from(const ReadAt& read);
Result<std::vector<std::string>> linked_libraries(const std::filesystem::path& file);

}  // namespace ferrolune::macho
