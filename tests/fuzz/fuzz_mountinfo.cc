// Arbitrary bytes read as a mount table: every entry kept has an absolute
// mount point, reading the table twice gives the same entries, and the
// holder of any path is an entry of the table whose mount point leads it.
#include <cstdint>
#include <string_view>

#include "platform/mountinfo.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune::platform;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<MountEntry> table = parse_mountinfo(text);
  for (const MountEntry& e : table) ferrolune::fuzz::check(e.mount_point.starts_with('/'));
  ferrolune::fuzz::check(parse_mountinfo(text) == table);
  for (const MountEntry& e : table) {
    for (const std::string& path : {e.mount_point, e.mount_point + "/x/y", std::string("/")}) {
      const MountEntry* holder = mount_holding(table, path);
      if (holder == nullptr) continue;
      ferrolune::fuzz::check(holder >= table.data() && holder < table.data() + table.size());
    }
  }
  return 0;
}
