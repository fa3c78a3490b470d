// What `footprint` answers: its totals, and nothing at all where nothing is
// kept.
#include "agent/shared/footprint.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/state_names.h"
#include "core/json/json_record.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

// A member that is absent or not an unsigned number reads as UINT64_MAX, so a reply that lacks a
// total can't pass for one whose total is 0.
uint64_t member(const json::Value& v, const char* key) {
  return v.contains(key) && v[key].is_number_unsigned() ? v[key].get<uint64_t>() : UINT64_MAX;
}

TEST(Footprint, NoHomeOrNoStateFolderIsNothingKept) {
  testing::TempDir home;
  const config::Home cases[] = {std::nullopt, home.path()};
  for (const config::Home& h : cases) {
    Result<json::Value> answer = json::serialize_value(footprint(h));
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ((*answer)["items"], json::Value::array()) << h.value_or("no home");
    EXPECT_EQ(member(*answer, "total_bytes"), 0u);
    EXPECT_EQ(member(*answer, "reclaimable_bytes"), 0u);
  }
}

TEST(Footprint, ReclaimableIsTheSumOfTheReclaimableRows) {
  testing::TempDir home;
  const fs::path folder = config::app_support_dir(home.path()).value();
  // Also makes the state folder itself, which the stray file below needs.
  fs::create_directories(folder / names::kCache);
  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before its size is read.
  std::ofstream(folder / names::kCache / "listing") << std::string(20'000, 'c');
  std::ofstream(folder / "stray") << std::string(9'000, 's');

  json::Value answer = json::serialize_value(footprint(home.path())).value();
  uint64_t total = 0, reclaimable = 0;
  for (const json::Value& item : answer["items"]) {
    total += item["bytes"].get<uint64_t>();
    if (item["reclaimable"].get<bool>()) reclaimable += item["bytes"].get<uint64_t>();
  }
  // A lower bound, so that a row counting whole disk blocks passes too: five of 4,096 bytes make
  // 20,480.
  EXPECT_GE(reclaimable, 20'000u);
  EXPECT_EQ(member(answer, "reclaimable_bytes"), reclaimable);
  EXPECT_EQ(member(answer, "total_bytes"), total);
  // Strict, so some row with bytes must not be reclaimable; the 9'000-byte stray file outside the
  // cache is there for that.
  EXPECT_GT(total, reclaimable);
}

}  // namespace
}  // namespace ferrolune::daemon
