// The program's entry: what every start of `ferrolune` goes through.
//
// Tunes the memory allocator (allocator.h), refuses test hooks, reads the
// command line and runs the chosen command (cli/commands/table.h). Returns the
// exit status: 0, 2 for a command-line mistake, 1 for a failure. Failures
// are printed to standard error here, as "Error: ..." with status 1: those
// returned, anything thrown, and output to standard output that could not be
// written. For the main thread only.
#pragma once

#include <functional>
#include <span>

namespace ferrolune::cli {

int run(std::span<char* const> args);

// Runs `body` and gives its status; anything it throws is printed as a
// failure and gives status 1.
int catching(const std::function<int()>& body);

}  // namespace ferrolune::cli
