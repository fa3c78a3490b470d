// Arbitrary bytes through the readers of the self-update state's texts: as
// an Info.plist searched for its version and update key, and as the refused
// note. A value found in a plist is trimmed, never empty and never runs past
// its end tag; every refused entry read writes back to a line that reads to
// the same entry. Nothing may crash.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "tests/fuzz/fuzz_check.h"
#include "update/app_info.h"
#include "update/refused.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune;

void plist(std::string_view text) {
  for (std::string_view key : {"CFBundleVersion", "SUPublicEDKey"}) {
    auto value = update::plist_string(text, key);
    if (!value) continue;
    check(!value->empty());
    check(unicode::trim_white_space(*value) == *value);
    check(value->find("</string>") == std::string::npos);
  }
}

void refused(std::string_view text) {
  for (const auto& entry : update::parse_refused(text)) {
    check(!entry.version.empty());
    check(entry.version.find(' ') == std::string::npos);
    check(entry.version.find('\n') == std::string::npos);
    check(update::parse_refused_line(update::format_refused(entry)) == entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  plist(text);
  refused(text);
  return 0;
}
