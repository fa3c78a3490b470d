// The one way a fuzz target reports a broken invariant: say which check
// failed, then abort, which libFuzzer records as a crash with its input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace ferrolune::fuzz {

inline void check(bool ok, std::source_location at = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s:%u\n", at.file_name(),
               static_cast<unsigned>(at.line()));
  std::abort();
}

}  // namespace ferrolune::fuzz
