// A failure that the command has already put into words for the person,
// whole: the entry shows its text as it is, on standard error, with no
// "Error: " before it and no causes after it (they stay in the chain for
// the exit status: a stop, say).
// Caller: show the person and wait.
//
// An immutable value; thread-safe.
#pragma once

#include <string>

namespace ferrolune::main {

struct Told {
  std::string said;  // lines, each ending in a newline
  std::string text() const { return said; }
  std::string debug() const { return "Told"; }
};

}  // namespace ferrolune::main
