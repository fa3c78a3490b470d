/*
 * Opens a Unix socket connection under another identity from a helper thread.
 */
#include "tests/support/as_user.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "platform/unix_socket.h"

namespace ferrolune::testing {

std::optional<platform::Fd> connect_as(uid_t uid, gid_t gid, const std::filesystem::path& socket) {
  std::optional<platform::Fd> connected;
  std::thread([&] {
    // The group changes first, because a thread without root could no longer set it.
    if (::syscall(SYS_setresgid, -1, gid, -1) != 0) return;
    if (::syscall(SYS_setresuid, -1, uid, -1) != 0) return;
    connected = platform::connect_unix(socket);
  }).join();
  return connected;
}

}  // namespace ferrolune::testing
