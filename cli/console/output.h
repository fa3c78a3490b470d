// The program's standard streams: kept from landing on files the program
// opens, and checked when it ends, so that output that could not be written
// (a full disk, a closed descriptor) is a failure and never a silent loss.
//
// For the main thread, once at the start and once at the end of a run.
#pragma once

#include <string_view>

#include "base/error.h"

namespace ferrolune::cli {

// Writes `text` to standard output as it is; a failure shows when standard
// output is closed (close_standard_output).
void print(std::string_view text);

// Puts /dev/null, opened read-only, on each of descriptors 0, 1 and 2 that is
// closed: no file the program opens later takes their place and receives its
// output, and writes to a stream that was closed still fail.
void hold_standard_descriptors();

// Flushes and closes standard output. Fails when anything written to it was
// lost: an earlier failed write, or a flush or close that failed while output
// was pending. A standard output that was closed and never written to is no
// failure. Nothing may be written to standard output afterwards.
Result<void> close_standard_output();

}  // namespace ferrolune::cli
