// Accepting what storage or this computer now shows, and giving back local
// cache space: `trust`, `trust-clock`, `continue-as-this-mac` and
// `reclaim`. Each asks the agent first and, when none answers, does the one
// operation in this process. Main thread only.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"
#include "core/store/store.h"

namespace ferrolune::main {

inline constexpr std::string_view kCantReachForReclaim =
    "Ferrolune can't reach your backup right now, so its folder cache stays: that's what lets "
    "you look through it for now. Try again once it's back";

Result<void> trust_command();
Result<void> trust_clock_command();
Result<void> continue_as_this_mac_command();
Result<void> reclaim_command();

// Whether storage answers: the listing of the objects under "config".
Result<std::vector<store::ObjectInfo>> probe_store(std::shared_ptr<store::Store> store);

}  // namespace ferrolune::main
