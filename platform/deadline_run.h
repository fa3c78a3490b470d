// Running a short helper program under a time limit.
//
// `run_with_deadline` starts `program` (a full path) with `args`, standard
// input from the null device and both outputs collected, and polls it every
// 20 ms. A program that has not ended when `limit` has passed on the
// monotonic clock is killed with SIGKILL and reaped before the call returns,
// so a hung helper never outlives its limit nor lingers as a zombie. What
// the program prints is drained while it runs, so a chatty one cannot block
// on a full pipe.
//
// Errors: a failure to start or to wait for the program (an OS error naming
// it), or the time-out (a text naming the program and the limit, with an
// ETIMEDOUT OS error as its cause). An ended program is a success whatever
// its exit status; the caller judges the status and the output.
//
// Thread-safe: no state; the child is started with posix_spawn, which is
// safe beside other threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/error.h"

namespace ferrolune::platform {

struct RunOutput {
  int status = -1;  // the exit status; -1 when a signal ended the program
  Bytes out;
  Bytes err;
};

Result<RunOutput> run_with_deadline(const std::filesystem::path& program,
                                    std::span<const std::string> args,
                                    std::chrono::nanoseconds limit);

}  // namespace ferrolune::platform
