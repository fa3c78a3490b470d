// The app-only gate: commands that could weaken protection run only when
// the desktop app started this process (or, on Linux, a person at a
// terminal: see update/codesign.h). Asked afresh on every call.
#pragma once

#include "base/error.h"

namespace ferrolune::main {

// On Linux a person at a terminal holds the app's place, so that is where
// the person is sent.
inline constexpr std::string_view kNotTheApp =
    "that's done at a terminal, so that nothing else running on this computer can use Ferrolune "
    "to do it. Run it there, with its input and its errors left on the terminal";

Result<void> require_app_parent();

}  // namespace ferrolune::main
