// Path spelling: the name a person types against the name stored on disk.
//
// Names on disk may be stored decomposed, or in another letter case, than a
// person types them; `gitindex::same_name` is the comparison key that
// ignores both (names that are not valid UTF-8 are their own key). `on_disk`
// walks a configured
// path and replaces each component by the spelling stored on disk when the
// two differ only in that way; wherever it cannot look it keeps the
// configured spelling. It lists one folder per component: it is meant for
// the few configured paths, not for the walk.
//
// Pure functions without state; thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ferrolune::excludes {

std::filesystem::path on_disk(std::filesystem::path path);

}  // namespace ferrolune::excludes
