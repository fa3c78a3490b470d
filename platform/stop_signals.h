// The signals that ask a process to stop, SIGINT and SIGTERM, as one set,
// and the one way of keeping them from a thread: blocked with
// pthread_sigmask, so that a thread waiting with sigwait takes them instead
// of the default action ending the process at some arbitrary point.
//
// A blocked mask is inherited by every thread the calling thread starts
// afterwards. Thread-safe: each call changes only the calling thread.
#pragma once

#include <signal.h>

namespace ferrolune::platform {

// {SIGINT, SIGTERM}.
sigset_t stop_signals();

// Blocks stop_signals() in the calling thread; gives the set, for sigwait.
sigset_t block_stop_signals();

}  // namespace ferrolune::platform
