// Arbitrary bytes as an activity day file: reading never fails and gives
// only entries from the asked time on, at most as many as asked, and an
// entry added after whatever text the file held reads back first and whole
// (the line feed repair keeps a torn or foreign last line from swallowing
// it). A day file that is not UTF-8 is passed over whole by design.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/state/activity.h"
#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune;
  using ferrolune::fuzz::check;
  static const fuzz::RunFolder run("fuzz-activity");
  constexpr uint64_t kDay = 20'000;
  constexpr uint64_t kSince = kDay * activity::kDaySeconds;
  const keys::Keys& keys = fuzz::fixed_keys();

  std::filesystem::path folder = activity::folder_in(run.path());
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / std::to_string(kDay);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  for (const activity::Entry& e : activity::recent(run.path(), keys, kSince, 5)) {
    check(e.time >= kSince);
  }
  check(activity::recent(run.path(), keys, kSince, 5).size() <= 5);

  activity::Entry added;
  added.time = kSince + 100;
  added.kind = "failed";
  added.note = "added";
  check(activity::add(run.path(), keys, added).has_value());
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (utf8::valid(text) && size + activity::line_of(keys, added)->size() <= activity::kDayLimit) {
    std::vector<activity::Entry> got = activity::recent(run.path(), keys, kSince, 1);
    check(got.size() == 1 && got[0] == added);
  }
  return 0;
}
