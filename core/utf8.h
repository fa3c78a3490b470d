// Turning bytes that should be UTF-8 (file names, interface names) into text.
//
// Invalid sequences become U+FFFD, one for each maximal invalid subpart, so
// valid text passes unchanged and the result is always valid UTF-8.
// Pure function; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ferrolune::utf8 {

std::string lossy(std::string_view bytes);

}  // namespace ferrolune::utf8
