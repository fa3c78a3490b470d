/*
 * Peeks at a socket without blocking or consuming; a peer that shut only its sending side also
 * reads as gone.
 */
#include "agent/commands/peer.h"

#include <sys/socket.h>

#include <cerrno>

namespace ferrolune::daemon {

bool client_gone(int fd) {
  if (fd < 0) return false;
  char byte = 0;
  ssize_t n = 0;
  do {
    n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return true;
  return n < 0 && errno == ECONNRESET;
}

}  // namespace ferrolune::daemon
