// `init`: a new backup and its key. Refuses a computer that already keeps a
// backup key, places the store (a folder, which must be empty and outside
// the state folder, an S3 bucket, or the account's hosted storage with this
// computer added to it), creates the backup, keeps the key, writes the
// settings with the words unconfirmed, and shows the 24 words: as one JSON
// line for the app, or at a terminal with the quiz that confirms them.
// The gate runs before (dispatch). Main thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/commands/table.h"

namespace ferrolune::main {

inline constexpr std::string_view kAlreadyHasKey =
    "this computer already has a backup key. To carry on with that backup, use `ferrolune "
    "recover` and your 24 words";

Result<void> init(const cli::cmd::Init& options);

// Each folder made canonical, or kept as given when it can't be.
std::vector<std::filesystem::path> canonical_sources(const std::vector<std::filesystem::path>& given);

// The texts shown with new words, ending before the quiz.
std::string words_shown(std::string_view phrase);

}  // namespace ferrolune::main
