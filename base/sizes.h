// Sizes for people, in decimal units (1 KB = 1000 bytes): what the front
// end prints and what the agent's replies say in words. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace ferrolune::sizes {

// "999 KB", "12 MB", "2 GB", "2.5 GB", "150 GB", "1.00 TB".
std::string format_size(uint64_t bytes);

// format_size, but a size under a kilobyte in bytes ("0 bytes", "1 byte",
// "312 bytes"): where one file's size is shown, a small file that isn't
// empty must not read as "0 KB".
std::string format_size_of_file(uint64_t bytes);

}  // namespace ferrolune::sizes
