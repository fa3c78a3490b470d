// Request lines off the control connection, read in 8192-byte pieces.
//
// A line ends at "\n"; it is handed over without that "\n" and without one
// "\r" before it. A line longer than the limit is never held whole: the
// reader says so as soon as the bytes without a line end pass the limit,
// and the connection is then to be closed, so that no local program can
// fill the agent's memory. End of stream with nothing pending ends the
// lines; a partial last line is handed over as a line. Interrupted reads
// are retried.
//
// Reads never block: when no whole line has arrived yet the reader says
// Later and keeps the bytes it has, so that a connection waiting on its
// peer holds no thread (connection.h).
//
// Not thread-safe: one reader per connection thread.
#pragma once

#include <cstddef>
#include <string>

namespace ferrolune::daemon {

class LineReader {
 public:
  enum class Got { Line, Later, End, TooLong, Failed };

  LineReader(int fd, size_t limit) : fd_(fd), limit_(limit) {}

  // The next line into `line` when it gives Line.
  Got next(std::string& line);

  // Whether bytes of a line not yet ended are held.
  bool holds_bytes() const { return !pending_.empty(); }

 private:
  int fd_;
  size_t limit_;
  std::string pending_;
  size_t scanned_ = 0;  // bytes of pending_ known to hold no "\n"
};

}  // namespace ferrolune::daemon
