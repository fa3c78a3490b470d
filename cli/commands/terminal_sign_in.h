// Signing in to the account at a terminal: the e-mail address, the code
// sent to it and, when the account has two-step sign-in on, the second
// step. Questions go to standard error. Main thread only.
#pragma once

#include <string_view>

#include "base/error.h"
#include "core/store/cloud_session.h"

namespace ferrolune::main {

inline constexpr std::string_view kSecondQuestion =
    "Enter the 6 digits from your authenticator app, or a recovery code: ";

Result<store::cloud::Session> sign_in_interactively(std::string_view api);

}  // namespace ferrolune::main
