// Trying a new version the app put in place: its bundle must be the
// maker's and its own check must pass; else the running version goes back
// in place and the new one is refused.
#include "update/switch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/update/app_versions.h"
#include "update/going_back.h"
#include "update/trial.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;
using Kind = SwitchOutcome::Kind;

// One fixed time for every call, so that the WentBack records can be compared exactly.
constexpr uint64_t kNow = 1'800'000'000;

class Switch : public ::testing::Test {
 protected:
  // 1.0 runs and is good, with its copy kept.
  void SetUp() override {
    // The order matters: 1.0 is hashed and loaded while it is the only version there, and
    // note_start() then marks it as started, which leaves the copy the tests go back to.
    app_.install("1.0");
    one_ = app_.hash();
    update_ = app_.load();
    ASSERT_EQ(note_start(*update_, kNow), StartOutcome{});
    ASSERT_FALSE(new_version_present(*update_));
  }
  // Two seconds is the limit for the new version's own check, so the case that sleeps for 30 is
  // cut off and the test stays quick.
  SwitchOutcome try_it() { return try_new_version(*update_, kNow, std::chrono::seconds(2)); }
  testing::AppVersions app_;
  std::string one_;
  std::shared_ptr<Update> update_;
};

TEST_F(Switch, AVersionThatPassesItsCheckIsRestartedInto) {
  app_.install("2.0");
  EXPECT_TRUE(new_version_present(*update_));
  auto outcome = try_it();
  EXPECT_EQ(outcome.kind, Kind::Restart);
  EXPECT_EQ(outcome.version, "2.0");
  // The mark shows that the new version's check was really run.
  EXPECT_TRUE(fs::exists(app_.mark()));
  EXPECT_FALSE(update_->is_refused("2.0", kNow));
}

TEST_F(Switch, AFailedVersionIsRefusedAndTheRunningOnePutBack) {
  // `asked` says whether the new version's own check ran at all, which must not happen when the
  // signature is wrong.
  struct Case {
    const char* name;
    std::function<void(testing::AppVersions&)> install;
    std::string why;
    bool asked;
  };
  const Case cases[] = {
      {"its check fails", [](testing::AppVersions& a) { a.install("2.0", 1); }, "its own check failed",
       true},
      {"its check hangs", [](testing::AppVersions& a) { a.install("2.0", 0, "exec sleep 30"); },
       "its own check didn't finish", true},
      {"a tampered byte",
       [](testing::AppVersions& a) {
         // install() leaves a signed bundle; the newline added afterwards makes the executable
         // differ from what was signed.
         a.install("2.0");
         std::ofstream(a.bundle() / "Contents/Resources/bin/ferrolune", std::ios::app) << "\n";
       },
       "it isn't signed as Ferrolune", false},
      {"an unlisted file",
       [](testing::AppVersions& a) {
         a.install("2.0");
         std::ofstream(a.bundle() / "Contents/Resources/extra") << "x";
       },
       "it isn't signed as Ferrolune", false},
      {"a link leaving it",
       [](testing::AppVersions& a) {
         a.install("2.0");
         fs::create_symlink("/bin", a.bundle() / "Contents/Resources/bin2");
       },
       "it isn't signed as Ferrolune", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A mark left by an earlier case would make this one look as if its check had run.
    fs::remove(app_.mark());
    c.install(app_);
    // From the second case on, 2.0 is already refused, yet a newly installed file still counts as
    // present and is tried again.
    ASSERT_TRUE(new_version_present(*update_));
    auto outcome = try_it();
    ASSERT_EQ(outcome.kind, Kind::WentBack) << outcome.message;
    EXPECT_EQ(*outcome.went_back, (WentBack{"2.0", "1.0", c.why, kNow}));
    EXPECT_EQ(fs::exists(app_.mark()), c.asked) << "a bundle that isn't the maker's never runs";
    EXPECT_EQ(app_.hash(), one_);
    // Asked at the largest time there is, so the refusal doesn't run out.
    EXPECT_TRUE(update_->is_refused("2.0", UINT64_MAX));
    EXPECT_FALSE(new_version_present(*update_)) << "the version put back is not taken for a new one";
    EXPECT_EQ(kept_copy_of(*update_).check(app_.folder() / kPreviousVersion, app_.bundle(), "1.0")
                  .has_value(),
              true)
        << "a copy is kept again for the next update";
  }
}

TEST_F(Switch, AFailureThatCantBeUndoneIsShownAndNotTriedForAnHour) {
  // Without the kept copy there is nothing to put back, so the failing 2.0 stays in place.
  fs::remove_all(app_.folder() / kPreviousVersion);
  app_.install("2.0", 1);
  auto outcome = try_it();
  ASSERT_EQ(outcome.kind, Kind::Failed);
  EXPECT_EQ(outcome.message,
            "A new version of Ferrolune didn't work on this computer and couldn't be undone: no earlier "
            "version was kept. This computer is still being backed up. Download Ferrolune again to put "
            "it right.");
  EXPECT_EQ(update_->undone_note(), outcome.message);
  EXPECT_TRUE(new_version_present(*update_)) << "the new file is still there";

  Tried tried;
  // Invented times, so the hour passes without waiting: at 59 minutes one is left, and at 60 the
  // wait is over and wait_left() gives nothing.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
  const auto there = stamp_of(*update_->exe());
  tried.failed(*there, t0);
  EXPECT_FALSE(tried.may_try(there, t0 + std::chrono::minutes(59)));
  EXPECT_EQ(tried.wait_left(t0 + std::chrono::minutes(59)), std::chrono::minutes(1));
  EXPECT_TRUE(tried.may_try(there, t0 + std::chrono::hours(1)));
  EXPECT_EQ(tried.wait_left(t0 + std::chrono::hours(1)), std::nullopt);
  app_.install("2.1", 1);  // another file: tried at once
  // The wait belongs to the stamp of the file that failed. 2.1 has another stamp, so it may be
  // tried even at t0, when the full hour is still left for 2.0.
  EXPECT_TRUE(tried.may_try(stamp_of(*update_->exe()), t0));
}

}  // namespace
}  // namespace ferrolune::update
