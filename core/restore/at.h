// Which snapshot a person means: a snapshot number, and optionally the
// beginning of the snapshot's id for when several share the number.
//
// Read from the text of an `--at` option: "12", "+12" or "12/3f2a". No
// selector at all means the newest snapshot, so there is no word for it.
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrolune::restore {

struct At {
  uint64_t seq = 0;
  // Hexadecimal digits kept exactly as typed (either case).
  std::optional<std::string> prefix;

  // The number, or the number, a "/" and one or more hexadecimal digits.
  static Result<At> from_str(std::string_view text);

  bool operator==(const At&) const = default;
};

// The refusal of `text` as a selector.
Error not_a_snapshot(std::string_view text);

}  // namespace ferrolune::restore
