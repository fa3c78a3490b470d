// Name keys for comparing file names the way the Mac's default file system
// does: blind to letter case and to Unicode composition.
//
//   same_name  the comparison key of a name: pure ASCII lower-cased; bytes
//              that are not valid UTF-8 unchanged; otherwise each character
//              upper-cased, case-folded and canonically decomposed, combining
//              marks in canonical order. Café (composed or decomposed), CAFÉ,
//              and Straße and STRASSE give equal keys.
//   composed   the canonical composition (NFC) of a name; pure ASCII and
//              bytes that are not valid UTF-8 come back unchanged.
//
// Names are bytes: '/' and every other ASCII byte keep their place, so the
// key of a path is the keys of its components joined by '/'.
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ferrolune::gitindex {

std::string same_name(std::string_view name);
std::string composed(std::string_view name);

}  // namespace ferrolune::gitindex
