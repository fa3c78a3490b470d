// The app-only gate: commands that could weaken protection run only when
// the desktop app started this process (or, on Linux, a person at a
// terminal: see update/codesign.h). Asked afresh on every call.
#pragma once

#include "base/error.h"

namespace ferrolune::main {

inline constexpr std::string_view kNotTheApp =
    "that's done in the Ferrolune app, so that nothing else running on this Mac can use "
    "Ferrolune to do it";

Result<void> require_app_parent();

}  // namespace ferrolune::main
