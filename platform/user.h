// The user this process runs as, from the password database. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ferrolune::platform {

// The home folder of the real user id; none when the database has no entry.
std::optional<std::filesystem::path> home_folder();
// The name of the real user id; none when the database has no entry.
std::optional<std::string> user_name();

}  // namespace ferrolune::platform
