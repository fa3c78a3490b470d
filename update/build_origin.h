// What this program was built from, so that two builds of one version can
// be told apart: the commit of the tree and whether it had changes not
// committed, or that it wasn't built from a git checkout. The text is made
// at build time (cmake/BuildOrigin.cmake) into a source of its own.
//
// It is shown beside the version, never in its place: the version alone is
// what updates compare and what refused versions name.
//
// Constants and pure functions only; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ferrolune::update {

// "commit 1a2b3c4", "commit 1a2b3c4, with changes not committed", or
// "commit unknown: not built from a git checkout", or "commit unknown" for a
// checkout that git wouldn't read.
std::string_view build_origin();

// A program as people are shown it: "{version} ({origin})".
std::string version_with_origin(std::string_view version, std::string_view origin);

}  // namespace ferrolune::update
