// Clearing the temporaries that writes cut short (a kill, a power cut) left
// behind: files replaced whole are written first under a sibling name ending
// in ".tmp", and one that never got renamed stays until something removes
// it.
//
// remove_older_temporaries unlinks the plain files directly in `folder`
// whose names end in ".tmp" and that were last changed before `cutoff`.
// Anything else stays: folders, links (never followed), other names. With
// `below`, the folders found in `folder` are added there, for a caller that
// walks a tree. Best effort: what can't be read or removed is left for the
// next time, and nothing fails.
//
// Thread-safety: no state of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

namespace ferrolune::platform {

void remove_older_temporaries(const std::filesystem::path& folder,
                              std::chrono::system_clock::time_point cutoff,
                              std::vector<std::filesystem::path>* below = nullptr);

}  // namespace ferrolune::platform
