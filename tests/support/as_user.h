// Connections made under another user's identity from this root test
// process, so that the agent's check of its peer's user sees that user.
//
// The identity is changed on a short-lived thread of its own with the raw
// system calls, which change that thread alone (the C library's wrappers
// would change every thread of the process); the socket keeps the identity
// it was connected with.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "platform/fd.h"

namespace ferrolune::testing {

std::optional<platform::Fd> connect_as(uid_t uid, gid_t gid, const std::filesystem::path& socket);

}  // namespace ferrolune::testing
