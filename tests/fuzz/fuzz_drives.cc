// Arbitrary text as the drives note: reading never fails, what it reads is
// written and read back unchanged (every change rewrites the whole note),
// and every record can be shown under every choice and span.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/json_record.h"
#include "core/state/drives.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ferrolune::drives;
  using ferrolune::fuzz::check;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::vector<Record>> records = parse(text);
  if (!records) return 0;
  auto written = ferrolune::json::serialize_json(*records);
  check(written.has_value());
  check(parse(*written) == records);

  Drives drives{*records, 0};
  for (const Record& r : drives.records) {
    for (std::optional<bool> choice : {std::optional<bool>(true), std::optional<bool>(false),
                                       std::optional<bool>()}) {
      for (std::optional<uint64_t> span : {std::optional<uint64_t>(31'536'000),
                                           std::optional<uint64_t>(UINT64_MAX),
                                           std::optional<uint64_t>()}) {
        check(ferrolune::json::serialize_value(describe(r, choice, span, r.last_seen + 40 * 86'400))
                  .has_value());
      }
    }
  }
  drives.away_notice(drives.records.empty() ? "" : drives.records[0].id, 31'536'000, UINT64_MAX);
  (void)drives.after_pass({}, 31'536'000, UINT64_MAX);
  (void)drives.update_from({}, UINT64_MAX);
  return 0;
}
