// The app-only gate: commands that could weaken protection run only when
// the desktop app started this process (or, on Linux, a person at a
// terminal: see update/codesign.h). Asked afresh on every call.
//
// A person counts as at the terminal only with standard error there too,
// since the questions these commands may ask (the word quiz, uninstall's
// confirmation) go to standard error. So a person who sent it elsewhere is
// refused, and the refusal is a `NotAtTerminal`, which the entry also
// writes to the terminal itself (terminal.h `tell_terminal`), where that
// person sees it.
#pragma once

#include <string>

#include "base/error.h"

namespace ferrolune::main {

// On Linux a person at a terminal holds the app's place, so that is where
// the person is sent.
inline constexpr std::string_view kNotTheApp =
    "that's done at a terminal, so that nothing else running on this computer can use Ferrolune "
    "to do it. Run it there, with its input and its errors left on the terminal";

// The gate's refusal. Caller: show the person and stop.
struct NotAtTerminal {
  std::string text() const { return std::string(kNotTheApp); }
  std::string debug() const { return "NotAtTerminal"; }
};

Result<void> require_app_parent();

}  // namespace ferrolune::main
