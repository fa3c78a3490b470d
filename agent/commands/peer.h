// Whether the program that asked for a long job (a search, a restore it
// waits on) has gone away, so that the job can stop instead of working for
// nobody.
//
// The check peeks one byte without blocking and consumes nothing, so the
// next request line is still read whole. A peer is gone when the stream has
// ended (it closed its end) or when the connection was reset (it closed
// with a reply of ours still unread, which the kernel reports as
// ECONNRESET): in both cases no answer can reach it any more. A byte
// waiting, no data yet, or no connection at all (-1) mean it is there.
//
// Thread-safety: one non-blocking system call on a descriptor; may be called
// from any thread, also while another thread writes to the connection.
#pragma once

namespace ferrolune::daemon {

bool client_gone(int fd);

}  // namespace ferrolune::daemon
