// The trial of a new version: counted starts and failed passes, the first
// good pass, and going back to the kept copy when the version fails.
#include "update/trial.h"

#include <gtest/gtest.h>

#include "core/json/json_record.h"
#include "tests/update/app_versions.h"
#include "update/going_back.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;
using Kind = StartOutcome::Kind;

constexpr uint64_t kNow = 1'800'000'000;

class Trial : public ::testing::Test {
 protected:
  // Version 1.0 ran and became good (its copy kept); 2.0 is installed.
  void SetUp() override {
    app_.install("1.0");
    one_ = app_.hash();
    auto first = app_.load();
    ASSERT_EQ(note_start(*first, kNow), StartOutcome{});
    ASSERT_EQ(first->read_note(kGoodNote), "1.0");
    ASSERT_EQ(first->keep_problem(), std::nullopt);
    ASSERT_TRUE(fs::is_directory(app_.folder() / kPreviousVersion));
    app_.install("2.0");
  }
  StartOutcome start() {
    update_ = app_.load();
    return note_start(*update_, kNow);
  }
  testing::AppVersions app_;
  std::string one_;
  std::shared_ptr<Update> update_;
};

TEST_F(Trial, FourUncleanStartsGoBackToTheKeptCopyWhole) {
  for (uint32_t n = 1; n <= kMostStarts; ++n) {
    ASSERT_EQ(start().kind, Kind::OnTrial);
    EXPECT_EQ(update_->trial()->starts, n);
  }
  const StartOutcome fourth = start();
  ASSERT_EQ(fourth.kind, Kind::GoBack);
  EXPECT_EQ(fourth.reason, "it stopped unexpectedly 3 times in a row");

  int ended = -1;
  go_back_now(*update_, fourth.reason, true, kNow, app_.logs(), [&](int status) { ended = status; });
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(app_.hash(), one_) << "byte for byte the version kept";
  EXPECT_TRUE(update_->is_refused("2.0", UINT64_MAX));
  EXPECT_FALSE(update_->on_trial());
  EXPECT_FALSE(update_->read_note(kTrialNote));
  EXPECT_FALSE(fs::exists(app_.folder() / kPreviousVersion));
  EXPECT_NE(app_.log().find("Went back to version 1.0 from 2.0, because it stopped unexpectedly 3 "
                            "times in a row."),
            std::string::npos);
  auto notice = json::deserialize_json<WentBack>(update_->read_note(kWentBackNote).value());
  EXPECT_EQ(*notice, (WentBack{"2.0", "1.0", "it stopped unexpectedly 3 times in a row", kNow}));
}

TEST_F(Trial, ACleanStopBetweenCrashesStartsTheCountAgain) {
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(start().kind, Kind::OnTrial);
    ASSERT_EQ(start().kind, Kind::OnTrial);
    clear_starts(*update_);
  }
  EXPECT_EQ(start().kind, Kind::OnTrial);
  EXPECT_EQ(update_->trial()->starts, 1u);
}

TEST_F(Trial, FailedPassesCountUntilAGoodPassEndsTheTrial) {
  ASSERT_EQ(start().kind, Kind::OnTrial);
  EXPECT_EQ(failed_pass(*update_), std::nullopt);
  EXPECT_EQ(failed_pass(*update_), std::nullopt);
  good_pass(*update_);
  EXPECT_FALSE(update_->on_trial());
  EXPECT_EQ(update_->read_note(kGoodNote), "2.0");
  EXPECT_EQ(app_.hash(), update::tree_hash(app_.folder() / kPreviousVersion).value())
      << "the good version is the one kept now";
  EXPECT_EQ(start(), StartOutcome{}) << "a good version is no longer on trial";
  EXPECT_EQ(failed_pass(*update_), std::nullopt);
}

TEST_F(Trial, ThreeFailedPassesGoBackAndRefuseForAWeek) {
  ASSERT_EQ(start().kind, Kind::OnTrial);
  (void)failed_pass(*update_);
  (void)failed_pass(*update_);
  auto reason = failed_pass(*update_);
  ASSERT_EQ(reason, "its backups failed 3 times in a row");
  int ended = -1;
  go_back_now(*update_, *reason, false, kNow, app_.logs(), [&](int status) { ended = status; });
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(app_.hash(), one_);
  EXPECT_TRUE(update_->is_refused("2.0", kNow + kRefusedForAWhile - 1));
  EXPECT_FALSE(update_->is_refused("2.0", kNow + kRefusedForAWhile));
}

TEST_F(Trial, AFailedGoingBackIsLoggedAndTheVersionRunsOn) {
  ASSERT_EQ(start().kind, Kind::OnTrial);
  fs::remove_all(app_.folder() / kPreviousVersion);
  int ended = -1;
  go_back_now(*update_, "it couldn't get started", true, kNow, app_.logs(),
              [&](int status) { ended = status; });
  EXPECT_EQ(ended, -1);
  EXPECT_NE(app_.log().find("couldn't go back: no earlier version was kept"), std::string::npos);
  EXPECT_TRUE(update_->on_trial());
  EXPECT_EQ(update::AppInfo::read(app_.bundle())->version, "2.0");
}

TEST_F(Trial, ASecondUpdateDuringATrialStartsAFreshTrial) {
  ASSERT_EQ(start().kind, Kind::OnTrial);
  ASSERT_EQ(start().kind, Kind::OnTrial);
  app_.install("3.0");
  ASSERT_EQ(start().kind, Kind::OnTrial);
  EXPECT_EQ(*update_->trial(), (update::Trial{"3.0", 1, 0}));
}

TEST_F(Trial, TheNoticeOfAGoingBackShowsForAWeek) {
  const WentBack record{"2.0", "1.0", "it couldn't get started", kNow};
  struct Case {
    uint64_t at;
    bool shown;
  };
  for (const Case& c : {Case{kNow + 604'799, true}, Case{kNow + 604'800, false}}) {
    SCOPED_TRACE(c.at);
    auto u = app_.load();
    ASSERT_TRUE(u->write_note(kWentBackNote, json::serialize_json(record).value()));
    (void)note_start(*u, c.at);
    EXPECT_EQ(u->went_back().has_value(), c.shown);
  }
}

TEST_F(Trial, TheWatchdogGoesBackOnlyWhenTheAgentNeverStarted) {
  ASSERT_EQ(start().kind, Kind::OnTrial);
  std::atomic<bool> started{true};
  int ended = -1;
  std::chrono::seconds slept{};
  auto sleep = [&](std::chrono::seconds s) { slept = s; };
  trial_watchdog(kStartWithin, started, *update_, app_.logs(), [&](int s) { ended = s; }, sleep);
  EXPECT_EQ(slept, std::chrono::seconds(1800));
  EXPECT_EQ(ended, -1);
  started = false;
  trial_watchdog(kStartWithin, started, *update_, app_.logs(), [&](int s) { ended = s; }, sleep);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(app_.hash(), one_);
  EXPECT_NE(app_.log().find("because it couldn't get started."), std::string::npos);
}

TEST(TrialWithoutGood, GoingBackNeedsAGoodVersionOnRecord) {
  testing::AppVersions app;
  app.install("1.0");
  auto u = app.load();
  auto went = go_back_refusing(*u, "why", kNow);
  ASSERT_FALSE(went);
  EXPECT_EQ(went.error().full(), "no earlier version is on record");
}

// A version installed by hand may be older than the one it replaced; its
// trial passing mustn't read as an update.
TEST(TrialPassed, AnOlderVersionIsNotCalledAnUpdate) {
  struct Case {
    std::string version;
    std::optional<std::string> before;
    std::string said;
  };
  const Case cases[] = {
      {"2.0", "1.0", "Updated to version 2.0."},
      {"2.0", std::nullopt, "Updated to version 2.0."},
      {"0.1.3", "0.1.3", "Updated to version 0.1.3."},
      {"1.0", "2.0", "Went to the older version 1.0 from 2.0."},
      {"1.9", "1.10", "Went to the older version 1.9 from 1.10."},
      {"1.10", "1.9", "Updated to version 1.10."},
      {"1.2", "1.2.1", "Went to the older version 1.2 from 1.2.1."},
      {"1.2.1", "1.2", "Updated to version 1.2.1."},
      {"1.02", "1.2", "Updated to version 1.02."},
      {"1.0-beta", "1.0-rc", "Went to the older version 1.0-beta from 1.0-rc."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trial_passed_text(c.version, c.before), c.said) << c.version;
  }
}

}  // namespace
}  // namespace ferrolune::update
