// The program's entry: what every start of `ferrolune` goes through.
//
// Tunes the memory allocator (allocator.h), refuses test hooks, reads the
// command line and runs the chosen command (cli/commands/table.h). Returns the
// exit status: 0, 2 for a command-line mistake, 1 for a failure. Failures
// are printed to standard error here, as "Error: ..." with status 1: those
// returned, anything thrown, and output to standard output that could not be
// written. A command given `--json` also gets its failure as one JSON object
// on standard output (failure.h). For the main thread only.
#pragma once

#include <functional>
#include <span>

namespace ferrolune::cli {

int run(std::span<char* const> args);

// Runs `body` and gives its status; anything it throws is printed as a
// failure and gives status 1 (with `json`, given as JSON too).
int catching(const std::function<int()>& body, bool json = false);

}  // namespace ferrolune::cli
