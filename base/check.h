// Debug-build checks of invariants that the code relies on and that the type
// system cannot state: an index inside its range, a size that is a whole
// number of records, a lock the caller holds where that can be seen.
//
// FL_DCHECK(cond) aborts with file:line and the condition's text when `cond`
// is false, in builds without NDEBUG (Debug, and so the sanitizer build). In
// release builds the condition is still compiled, so it stays valid code, but
// never evaluated: it must have no side effects. A failure that input,
// storage or the system can cause is a Result, never a check: a check firing
// means this program is wrong. Thread-safe.
#pragma once

namespace ferrolune::detail {

// Prints "file:line: check failed: condition" to standard error and aborts.
[[noreturn]] void check_failed(const char* file, int line, const char* condition);

}  // namespace ferrolune::detail

#ifdef NDEBUG
#define FL_DCHECK(cond)          \
  do {                           \
    if (false) (void)(cond);     \
  } while (0)
#else
#define FL_DCHECK(cond)                                                  \
  do {                                                                   \
    if (!(cond)) ::ferrolune::detail::check_failed(__FILE__, __LINE__, #cond); \
  } while (0)
#endif
