// Unix-domain stream sockets named by a path: the control socket's two
// ends. A path that does not fit a socket address (sizeof sun_path less its
// terminating NUL) or holds a NUL byte has no address.
//
// Thread-safety: no state of their own.
#pragma once

#include <sys/un.h>

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "platform/fd.h"

namespace ferrolune::platform {

std::optional<sockaddr_un> unix_address(const std::filesystem::path& path);

// A stream socket connected to `path`; none when nothing can be reached
// there (no file, nobody listening, a path without an address).
std::optional<Fd> connect_unix(const std::filesystem::path& path);

// A close-on-exec stream socket bound at `path` and listening with the
// system's largest backlog. The path must be free: a file already there
// fails the bind (EADDRINUSE).
Result<Fd> listen_unix(const std::filesystem::path& path);

}  // namespace ferrolune::platform
