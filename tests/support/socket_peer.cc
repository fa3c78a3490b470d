/*
 * Gives tests the listening end of a Unix socket. Peer binds and listens in its constructor, so a
 * client can connect at once, while its thread accepts, reads up to the newline and runs the
 * test's callback.
 */
#include "tests/support/socket_peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace ferrolune::testing {

int bound_socket(const std::filesystem::path& path, bool listen_too) {
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  if (listen_too) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

void send_text(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a peer that hung up into an error return, where a SIGPIPE would end the
    // test program.
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

Peer::Peer(const std::filesystem::path& path, std::function<void(int)> then, bool read_request)
    : listener_(bound_socket(path, true)), thread_([this, then, read_request] {
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        char c = 0;
        while (read_request && ::read(fd, &c, 1) == 1) {
          request_.push_back(c);
          if (c == '\n') break;
        }
        then(fd);
        ::close(fd);
      }) {}

Peer::~Peer() {
  ::shutdown(listener_, SHUT_RDWR);
  // The shutdown ends an accept still waiting; without it a Peer nobody connected to would never
  // join.
  thread_.join();
  ::close(listener_);
}

}  // namespace ferrolune::testing
