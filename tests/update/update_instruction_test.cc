// Signed instructions as the self-update state takes them, keeps them and
// gives back the stop that holds at start; and the status fields.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "tests/update/update_fixture.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;
using testing::instruction_body;
using testing::signed_envelope;
using testing::UpdateFixture;

constexpr uint64_t kNow = 1'800'000'000;
constexpr const char* kUpdateAction = R"({"kind":"update"})";

std::string stop_action(const std::string& versions) {
  return R"({"kind":"stop","versions":[)" + versions + "]}";
}

std::string envelope(uint64_t serial, uint64_t expires = kNow + 3600,
                     const std::string& action = kUpdateAction) {
  return signed_envelope(instruction_body(serial, expires, "From the maker.", action));
}

// What take_instruction made of one envelope: "taken", "ignored" or the
// failure's one-line text.
std::string outcome(Update& u, const std::string& env, uint64_t now = kNow) {
  auto r = u.take_instruction(env, now);
  if (!r) return r.error().full();
  return *r ? "taken" : "ignored";
}

TEST(TakeInstruction, SerialsOnlyGoUpAndExpiredOnesFail) {
  UpdateFixture f;
  auto u = f.load();
  struct Step {
    std::string envelope;
    const char* want;
  };
  const std::string seven = envelope(7);
  const Step steps[] = {
      {seven, "taken"},
      {seven, "ignored"},  // the same one again
      {envelope(5), "ignored"},  // older, though never seen
      {envelope(7, kNow + 9999), "ignored"},
      {envelope(8, kNow), "it has run out"},
      {envelope(8, kNow - 1), "it has run out"},
      {signed_envelope(instruction_body(9, kNow + 60, "x", kUpdateAction), testing::kStrangerSeed),
       "its signature doesn't match"},
      {"{}", "it isn't an instruction at all: missing field `body` at line 1 column 2"},
      {envelope(8, kNow + 1), "taken"},
  };
  for (const auto& s : steps) EXPECT_EQ(outcome(*u, s.envelope), s.want) << s.envelope;
  EXPECT_EQ(u->last_serial(), 8u);
}

TEST(TakeInstruction, KeptAsReceivedAndItsSerialSurvivesARestart) {
  UpdateFixture f;
  const std::string env = envelope(7);
  ASSERT_EQ(outcome(*f.load(), env), "taken");
  std::ifstream in(f.folder() / kInstructionFile);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(json::deserialize_json<Kept>(text).value(), (Kept{env, kNow}));
  EXPECT_EQ(fs::status(f.folder() / kInstructionFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  auto again = f.load();
  EXPECT_EQ(again->last_serial(), 7u);
  EXPECT_EQ(outcome(*again, env), "ignored");
  // Under an app whose key changed, the kept one no longer opens.
  f.write_plist(testing::info_plist("1.4.0", std::string(44, 'A')));
  EXPECT_EQ(f.load()->last_serial(), 0u);
}

TEST(TakeInstruction, NoKeyNoInstructions) {
  UpdateFixture f;
  f.write_plist("<key>CFBundleVersion</key><string>1.4.0</string>");
  EXPECT_EQ(outcome(*f.load(), envelope(1)), "this build has no key to check it with");
  EXPECT_EQ(outcome(*f.load(f.home() / "bin/ferrolune"), envelope(1)),
            "this build has no key to check it with");
}

TEST(TakeInstruction, NotKeptMeansNotTaken) {
  UpdateFixture f;
  auto u = f.load();
  fs::create_directories(f.folder().parent_path());
  std::ofstream(f.folder()) << "a file where the folder goes";
  EXPECT_NE(outcome(*u, envelope(3)), "taken");
  EXPECT_EQ(u->last_serial(), 0u);
  fs::remove(f.folder());
  EXPECT_EQ(outcome(*u, envelope(3)), "taken");
}

TEST(TakeInstruction, OneSerialIsTakenOnceWhenRacing) {
  UpdateFixture f;
  auto u = f.load();
  const std::string env = envelope(4);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto r = u->take_instruction(env, kNow);
      if (r && *r) ++taken;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken.load(), 1);
}

void keep(const UpdateFixture& f, const std::string& env, uint64_t accepted) {
  fs::create_directories(f.folder());
  std::ofstream(f.folder() / kInstructionFile, std::ios::trunc)
      << json::serialize_json(Kept{env, accepted}).value();
}

TEST(StoredInstruction, AStopOutlivesARestartForAWeekAtMost) {
  constexpr uint64_t kDay = 86'400;
  struct Case {
    const char* name;
    std::string envelope;
    uint64_t accepted;
    std::optional<StoredStop> want;
  };
  const Case cases[] = {
      {"all versions, ends within the week", envelope(1, kNow + 2 * 3600, stop_action("")),
       kNow - kDay, StoredStop{"From the maker.", kNow + 2 * 3600}},
      {"this version, the week ends first", envelope(1, kNow + 10 * kDay, stop_action(R"("1.4.0")")),
       kNow - kDay, StoredStop{"From the maker.", kNow - kDay + 604'800}},
      {"taken 8 days ago, expiring later", envelope(1, kNow + 10 * kDay, stop_action("")),
       kNow - 8 * kDay, std::nullopt},
      {"ends exactly now", envelope(1, kNow, stop_action("")), kNow - kDay, std::nullopt},
      {"other versions only", envelope(1, kNow + kDay, stop_action(R"("1.3.0","1.4")")),
       kNow - kDay, std::nullopt},
      {"an update", envelope(1, kNow + kDay), kNow - kDay, std::nullopt},
      {"signed by someone else",
       signed_envelope(instruction_body(1, kNow + kDay, "x", stop_action("")), testing::kStrangerSeed),
       kNow - kDay, std::nullopt},
      {"accepted at the end of time", envelope(1, kNow + kDay, stop_action("")), UINT64_MAX,
       StoredStop{"From the maker.", kNow + kDay}},
      // The clock was set back since: a week from now at the most.
      {"accepted a month ahead", envelope(1, kNow + 60 * kDay, stop_action("")), kNow + 30 * kDay,
       StoredStop{"From the maker.", kNow + 604'800}},
  };
  for (const auto& c : cases) {
    UpdateFixture f;
    keep(f, c.envelope, c.accepted);
    EXPECT_EQ(f.load()->stored_instruction(kNow), c.want) << c.name;
  }
}

TEST(StoredInstruction, NothingWithoutAFileOrAKey) {
  UpdateFixture f;
  EXPECT_EQ(f.load()->stored_instruction(kNow), std::nullopt);
  keep(f, envelope(1, kNow + 60, stop_action("")), kNow);
  EXPECT_TRUE(f.load()->stored_instruction(kNow));
  EXPECT_EQ(f.load(f.home() / "bin/ferrolune")->stored_instruction(kNow), std::nullopt);
  std::ofstream(f.folder() / kInstructionFile, std::ios::trunc) << "not json";
  EXPECT_EQ(f.load()->stored_instruction(kNow), std::nullopt);
}

TEST(UpdateStatus, Fields) {
  UpdateFixture f;
  auto u = f.load();
  EXPECT_EQ(json::write_compact(u->status(kNow)),
            R"({"no_way_back":null,"note":null,"on_trial":false,"refused":[],"went_back":null})");

  ASSERT_TRUE(u->refuse("1.5.0", std::nullopt));
  ASSERT_TRUE(u->refuse("1.6.0", kNow));  // its time is up
  ASSERT_TRUE(u->refuse("1.7.0", kNow + 1));
  u->set_trial(Trial{"1.4.0", 1, 0});
  u->set_keep_problem("there isn't room for a copy");
  u->set_went_back(WentBack{"1.5.0", "1.4.0", "its health check failed", kNow - 2 * 86'400});
  EXPECT_EQ(json::write_compact(u->status(kNow)),
            R"({"no_way_back":"there isn't room for a copy",)"
            R"("note":"Version 1.5.0 didn't work on this computer, because its health check failed, )"
            R"(so Ferrolune went back to 1.4.0 by itself. Nothing needs doing.",)"
            R"("on_trial":true,"refused":["1.5.0","1.7.0"],)"
            R"("went_back":{"from":"1.5.0","time":1799827200,"to":"1.4.0",)"
            R"("why":"its health check failed"}})");

  u->set_undone_note("Version 1.5.0 didn't work, and going back didn't either.");
  EXPECT_EQ(u->status(kNow)["note"], "Version 1.5.0 didn't work, and going back didn't either.");
}

}  // namespace
}  // namespace ferrolune::update
