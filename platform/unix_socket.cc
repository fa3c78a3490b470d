/*
 * Opens stream sockets that listen at, or connect to, a file system path. Both ends first turn the
 * path into an address, which refuses paths that the fixed-size field can't hold whole.
 */
#include "platform/unix_socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ferrolune::platform {

std::optional<sockaddr_un> unix_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must also hold the closing NUL: with Linux's 108 bytes, the longest path is 107.
  if (text.empty() || text.size() >= sizeof address.sun_path) return std::nullopt;
  // The kernel would read the path only up to the NUL, and so use another name.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::optional<Fd> connect_unix(const std::filesystem::path& path) {
  auto address = unix_address(path);
  if (!address) return std::nullopt;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return std::nullopt;
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      return fd;
    }
    if (errno != EINTR) return std::nullopt;
  }
}

Result<Fd> listen_unix(const std::filesystem::path& path) {
  auto address = unix_address(path);
  if (!address) return fail(Error::os(ENAMETOOLONG, "bind", path));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.ok()) return fail_errno("socket");
  // bind creates the socket file and fails when the name exists; nothing here removes an old one
  // first.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return fail_errno("bind", path);
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return fail_errno("listen", path);
  return fd;
}

}  // namespace ferrolune::platform
