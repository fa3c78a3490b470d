/*
 * Ends the program at a failed check, flushing the message first as abort may not.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace ferrolune::detail {

void check_failed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace ferrolune::detail
