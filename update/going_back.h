// Keeping a copy of the installed app and going back to it, on the update
// state: the copy's files are kept_copy.h's; here are the notes that go
// with them (what was kept, the refused version, the notice of the going
// back) and the announcement "com.ferrolune.went-back".
//
// Thread-safety: as kept_copy.h; the update state's copy lock is the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "update/kept_copy.h"
#include "update/update.h"

namespace ferrolune::update {

inline constexpr std::string_view kWentBackPost = "com.ferrolune.went-back";
// A version given up after failed passes is refused this long.
inline constexpr uint64_t kRefusedForAWhile = 604'800;

KeptCopy kept_copy_of(Update& update);

// Keeps a copy of the installed app; the outcome goes to keep_problem.
void keep_copy(Update& update);

// Puts version `to` back in place of `from` and refuses `from` (for good
// when `until` is none). The record of the going back, or why it failed.
Result<WentBack> go_back(Update& update, std::string_view from, std::string_view to,
                         std::string_view why, uint64_t now, std::optional<uint64_t> until);

// From the running version to the one in the note "good": refused for
// good, or for kRefusedForAWhile.
Result<WentBack> go_back_refusing(Update& update, std::string_view why, uint64_t now);
Result<WentBack> go_back_refusing_for_a_while(Update& update, std::string_view why, uint64_t now);

void post_went_back(const Update& update);

}  // namespace ferrolune::update
