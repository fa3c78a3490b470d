/*
 * Cuts the bytes received on a socket into lines, keeping what follows a line end in `pending_` so
 * that later calls use it up before they receive again.
 */
#include "agent/run/line_reader.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace ferrolune::daemon {
namespace {

constexpr size_t kReadChunk = 8192;

}  // namespace

LineReader::Got LineReader::next(std::string& line) {
  std::array<char, kReadChunk> buffer;
  for (;;) {
    if (size_t end = pending_.find('\n', scanned_); end != std::string::npos) {
      line.assign(pending_, 0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > limit_) return Got::TooLong;
      pending_.erase(0, end + 1);
      scanned_ = 0;
      return Got::Line;
    }
    // With 8192 bytes held and no line end among them, the next search starts at 8192 instead of
    // going over them again.
    scanned_ = pending_.size();
    // One byte more than the limit may still be the "\r" of a line end.
    if (pending_.size() > limit_ + 1) return Got::TooLong;
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Got::Later : Got::Failed;
    if (n == 0) {
      if (pending_.empty()) return Got::End;
      line = std::move(pending_);
      pending_.clear();
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // With a limit of 10, 11 held bytes pass the check above; here they fit only if the last was
      // "\r".
      if (line.size() > limit_) return Got::TooLong;
      return Got::Line;
    }
    pending_.append(buffer.data(), static_cast<size_t>(n));
  }
}

}  // namespace ferrolune::daemon
