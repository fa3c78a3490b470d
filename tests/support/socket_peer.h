// A one-connection stand-in for the agent at a control socket path, for
// tests of the asking side: it accepts one connection, reads the request
// line, and then does what the test says with the connected socket.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace ferrolune::testing {

// A socket bound at `path` (one left there before is replaced); listening
// when `listen_too`.
int bound_socket(const std::filesystem::path& path, bool listen_too);

// Writes all of `text`, or as much as the peer takes before hanging up.
void send_text(int fd, const std::string& text);

class Peer {
 public:
  Peer(const std::filesystem::path& path, std::function<void(int)> then,
       bool read_request = true);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // The request line as it arrived; read after the call returned.
  const std::string& request() const { return request_; }

 private:
  int listener_;
  std::string request_;
  std::thread thread_;
};

}  // namespace ferrolune::testing
