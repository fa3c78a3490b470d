// Arbitrary bytes read as a package's RECORD: reading never fails outward,
// keeps only paths that the content holds after "../../../", and gives up
// exactly when the map would pass its entry limit.
#include <cstdint>
#include <string_view>

#include "core/select/venv.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune::excludes;
  std::string_view content(reinterpret_cast<const char*>(data), size);
  InstalledFiles installed;
  bool kept = add_record(content, installed);
  ferrolune::fuzz::check(kept == (installed.size() <= kInstalledLimit));
  for (const auto& [path, listed] : installed) {
    ferrolune::fuzz::check(content.find("../../../" + path + ",") != std::string_view::npos);
  }
  // Reading the same content again changes nothing.
  InstalledFiles again = installed;
  ferrolune::fuzz::check(add_record(content, again) == kept);
  if (kept) ferrolune::fuzz::check(again == installed);
  return 0;
}
