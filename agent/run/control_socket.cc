#include "agent/run/control_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/repo/state_folder.h"
#include "platform/durable.h"
#include "platform/unix_socket.h"

namespace ferrolune::daemon {
namespace {

constexpr mode_t kPrivateSocket = 0600;

// The folder made, or closed to group and others when it was open to them.
Result<void> make_folder_private(const std::filesystem::path& folder) {
  FL_CHECK(repo::make_private_folder(folder));
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return fail_errno("stat", folder);
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), platform::kPrivateFolder) != 0) {
    return fail_errno("chmod", folder);
  }
  return {};
}

// What is at the socket's path is stale, since nobody answered at it; but
// what can't be removed (a folder, a file in a folder not ours) is named,
// where the bind would only say the address is in use.
Result<void> clear_place(const std::filesystem::path& socket) {
  if (::unlink(socket.c_str()) == 0 || errno == ENOENT) return {};
  if (errno == EISDIR) {
    return fail("there's a folder at {}, where the control socket goes: move it elsewhere",
                socket.string());
  }
  return fail(Error::os(errno, "remove", socket)
                  .context("something that can't be removed is where the control socket goes"));
}

}  // namespace

Result<void> refuse_if_running(const std::filesystem::path& socket) {
  if (platform::connect_unix(socket)) return fail(Error::text(std::string(kAlreadyRunning)));
  return {};
}

Result<platform::Fd> hold_agent_lock(const std::filesystem::path& socket) {
  const std::filesystem::path folder = socket.parent_path();
  FL_CHECK(make_folder_private(folder));
  platform::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return fail_errno("open", folder);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(Error::text(std::string(kAlreadyRunning)));
    if (errno != EINTR) return fail_errno("flock", folder);
  }
  return fd;
}

Result<platform::Fd> bind_control_socket(const std::filesystem::path& socket) {
  FL_CHECK_CTX(std::string(kOpeningSocket), make_folder_private(socket.parent_path()));
  FL_CHECK_CTX(std::string(kOpeningSocket), clear_place(socket));
  platform::Fd listener = FL_TRY_CTX(std::string(kOpeningSocket), platform::listen_unix(socket));
  if (::chmod(socket.c_str(), kPrivateSocket) != 0) return fail_errno("chmod", socket);
  return listener;
}

}  // namespace ferrolune::daemon
