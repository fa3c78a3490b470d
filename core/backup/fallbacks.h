// How a file read that went wrong is put to the person, and what stays when
// a file kept changing while it was read.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "core/repo/tree.h"

namespace ferrolune::backup {

inline constexpr std::string_view kChangingNew =
    "kept changing while it was read, so this copy may not be whole. It'll be read again";
inline constexpr std::string_view kChangingAgain =
    "kept changing while it was read, and the copy in your backup may not be whole either. "
    "It'll be tried again. Close whatever is writing to it if it stays like this";
inline constexpr std::string_view kChangingKept =
    "kept changing while it was read, so the last whole version stays. It'll be tried again";

// Plain words for a failed read (also used for folders that cannot be listed).
std::string why_unreadable(const Error& error);
// Whether the failure says the file is gone.
bool is_not_found(const Error& error);
// The node to keep instead of a read that never held still, and the note.
std::pair<std::optional<tree::Node>, std::string> kept_changing(const tree::Node* previous);

}  // namespace ferrolune::backup
