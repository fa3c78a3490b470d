// Test hooks.
//
// The FERROLUNE_ variables exist so that tests could steer the program; this
// build never takes them. `refuse_any` runs first at every start and refuses
// to go on while one is set or while HOME is not the user's home folder.
// `var` and `var_os` always answer "not set". Thread-safe: reads only.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrolune::hooks {

// The test hooks, in the order `refuse_any` checks them.
inline constexpr std::array<std::string_view, 16> kNames = {
    "FERROLUNE_HOME",          "FERROLUNE_SOCKET",         "FERROLUNE_KEY_FILE",
    "FERROLUNE_VOLUMES",       "FERROLUNE_TEST_DRIVES",    "FERROLUNE_OFFER_DRIVES",
    "FERROLUNE_TMUTIL",        "FERROLUNE_LAUNCHCTL",      "FERROLUNE_PROTECTED_FILES",
    "FERROLUNE_CLOCK_OFFSET",  "FERROLUNE_HOST_ID",        "FERROLUNE_CHANGE_LATENCY_MS",
    "FERROLUNE_APP_REQUIREMENT", "FERROLUNE_APP_PATH",     "FERROLUNE_AD_HOC_HOME",
    "FERROLUNE_SETTINGS_GUARD",
};

// What the environment and the password database say; the real ones by
// default, fakes in tests.
struct Surroundings {
  // The value of an environment variable, or none when it is absent.
  std::function<std::optional<std::string>(const char* name)> getenv;
  // The user's home folder from the password database.
  std::function<std::optional<std::filesystem::path>()> home;
};
Surroundings real_surroundings();

// Fails when a test hook is set (naming the first), or when HOME names
// another folder than the user's home folder.
Result<void> refuse_any();
Result<void> refuse_any(const Surroundings& s);

// Always none in this build. A name that is not a test hook stops the
// program: asking for one is a programming error.
std::optional<std::string> var(std::string_view name);
std::optional<std::string> var_os(std::string_view name);

// The path with links and relative parts resolved; unchanged when it can't be.
std::filesystem::path real_path(const std::filesystem::path& p);

}  // namespace ferrolune::hooks
