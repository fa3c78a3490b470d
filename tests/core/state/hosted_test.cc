// The hosted storage through the settings: opening it (one request for the
// device's prefix, a move that didn't finish worded as such) and finishing
// a move of a backup onto this computer, against the fake account service
// signing for s3rver.
#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "base/random.h"
#include "core/control/control.h"
#include "core/records/settings.h"
#include "core/repo/repo.h"
#include "core/state/loader.h"
#include "core/state/save.h"
#include "core/state/views.h"
#include "core/store/cloud_session.h"
#include "core/store/cloud_signer.h"
#include "core/store/http_store.h"
#include "tests/core/repo/handle_fixture.h"
#include "tests/core/state/state_home.h"
#include "tests/support/account_service.h"
#include "tests/support/s3rver_skip.h"

namespace ferrolune::config {
namespace {
namespace fs = std::filesystem;
using testing::FakeAccountService;
using testing::S3rver;
using testing::ScriptedAnswer;
using testing::StateHome;
using repo::testing::copy_of;

const std::string kBucket = "hosted";
const std::string kEmail = "anna@example.com";

Config hosted(const std::string& api, const std::string& token, bool moving_in = false) {
  Config c;
  c.store = CloudStore{api, token};
  c.host = "mac";
  c.sources = {"/home/anna"};
  c.moving_in = moving_in;
  return c;
}

TEST(HostedStore, OpensWithOneRequestAndKeepsObjectsUnderTheDevicesPrefix) {
  SKIP_WITHOUT_S3RVER();
  auto s3 = S3rver::start({kBucket});
  FakeAccountService fake(s3->endpoint(), kBucket);
  fake.add_account(kEmail);
  std::string token = fake.add_device(kEmail, "Anna's Mac", std::string(64, '0'));

  auto opened = open_store(hosted(fake.api() + "/", token));
  ASSERT_TRUE(opened) << opened.error().full();
  auto* store = dynamic_cast<store::http::HttpStore<store::cloud::CloudSigner>*>(opened->get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->prefix(), FakeAccountService::prefix_of("d1"));
  ASSERT_EQ(fake.requests().size(), 1u);

  control::Control control;
  ASSERT_TRUE(store->put("config", Bytes{1, 2, 3}, pack::Tier::Meta, control));
  EXPECT_EQ(store->get("config").value(), (Bytes{1, 2, 3}));
  // The object sits under the prefix: a plain look at the bucket finds it there.
  s3->plant(kBucket, "elsewhere", 1);
  auto listed = store->list("");
  ASSERT_TRUE(listed) << listed.error().full();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].key, "config");
}

TEST(HostedStore, ARefusedPrefixSaysWhetherAMoveWaits) {
  struct Case {
    bool moving_in;
    std::string_view want;
  } cases[] = {
      {false, store::cloud::kNotConnected},
      {true, store::cloud::kMoveUnfinished},
  };
  for (const Case& c : cases) {
    FakeAccountService fake("http://127.0.0.1:9", kBucket);
    fake.add_account(kEmail);
    std::string token = fake.add_device(kEmail, "Anna's Mac", std::string(64, '0'));
    fake.script("/v1/sign", ScriptedAnswer::text(401, R"({"error":"who are you?"})"));
    auto opened = open_store(hosted(fake.api(), token, c.moving_in));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full(), c.want);
    EXPECT_TRUE(opened.error().is<store::Refused>());
  }
}

// A backup made by an old computer in the hosted storage, taken over by
// this one: the old computer's device is inherited (the move waits), this
// computer's settings say `moving_in`, and its handle is open on the backup.
class MoveOnto : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_S3RVER();
    s3 = S3rver::start({kBucket});
    fake = std::make_unique<FakeAccountService>(s3->endpoint(), kBucket);
    fake->add_account(kEmail);
    auto session = store::cloud::Session::resume(fake->api(), fake->sign_in(kEmail));
    std::string old_token = session.add_device("Old Mac", keys).value();
    auto old_store = open_store(hosted(fake->api(), old_token)).value();
    auto old_mac = repo::Repo::init(old_store, copy_of(keys), dir / "old", clock);
    ASSERT_TRUE(old_mac) << old_mac.error().full();
    for (uint64_t seq : {1, 2}) {
      repo::Snapshot s;
      s.id = random::new_name();
      s.seq = seq;
      s.time_unix = clock.unix_seconds() - 10 + seq;  // before the move
      s.host = "old-mac";
      s.install = (*old_mac)->computer_id();
      s.roots = {repo::Root{"/home/anna", random::new_id(), std::nullopt}};
      s.tool = "ferrolune 0.1.0";
      ASSERT_TRUE((*old_mac)->save_named(s));
      saved.push_back(s.id);
    }
    inherit();
  }

  // Takes the old computer's device over, writes this computer's settings
  // with the new token and opens the backup.
  void inherit() {
    auto session = store::cloud::Session::resume(fake->api(), fake->sign_in(kEmail));
    settings = hosted(fake->api(), session.inherit("d1").value(), true);
    ASSERT_TRUE(save(settings, home.home()));
    ASSERT_TRUE(fake->moving("d1"));
    auto store = open_store(settings);
    ASSERT_TRUE(store) << store.error().full();
    auto opened = repo::Repo::open_on(*store, copy_of(keys), home.folder() / "repo",
                                      std::string(32, 'b'), clock);
    ASSERT_TRUE(opened) << opened.error().full();
    repo = *opened;
  }

  bool moving_in_kept() const {
    return load_unchecked(home.home(), nullptr).value().moving_in;
  }

  // A stand-in for taking the backup over that notes what it was given.
  MoveSeams recording(Result<void> answer) {
    MoveSeams seams;
    seams.take_over = [this, answer](repo::Repo&, const std::vector<repo::Snapshot>& list) {
      handed.clear();
      for (const repo::Snapshot& s : list) handed.push_back(s.id);
      ++take_overs;
      return answer;
    };
    return seams;
  }

  testing::TempDir dir;
  StateHome home;
  keys::Keys keys = keys::Keys::generate();
  platform::FakeClock clock{1'700'000'000};
  std::unique_ptr<S3rver> s3;
  std::unique_ptr<FakeAccountService> fake;
  std::vector<std::string> saved;
  Config settings;
  repo::Repo::Ref repo;
  std::vector<std::string> handed;
  int take_overs = 0;
};

TEST_F(MoveOnto, ProvesTheKeysHandsOverTheSnapshotsAndClearsTheSetting) {
  ASSERT_TRUE(finish_moving_in(settings, *repo, home.home(), recording({})));
  EXPECT_FALSE(fake->moving("d1"));
  EXPECT_EQ(handed, saved);
  EXPECT_FALSE(moving_in_kept());
  EXPECT_EQ(fake->requests_to("/v1/devices/inherit/confirm").size(), 1u);
}

TEST_F(MoveOnto, AFailingStepKeepsTheSetting) {
  // The service refuses the proof: nothing is taken over.
  fake->script("/v1/devices/inherit/challenge", ScriptedAnswer::text(401, R"({"error":"expired"})"));
  auto refused = finish_moving_in(settings, *repo, home.home(), recording({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), store::cloud::kMoveUnfinished);
  EXPECT_EQ(take_overs, 0);
  EXPECT_TRUE(moving_in_kept());

  // Taking over fails after the service agreed.
  auto failed = finish_moving_in(settings, *repo, home.home(), recording(fail("no room")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "no room");
  EXPECT_EQ(take_overs, 1);
  EXPECT_TRUE(moving_in_kept());
}

// With no stand-in, the repository itself takes the backup over: the old
// computer's snapshots are this computer's from the next opening on, under
// a new computer id.
TEST_F(MoveOnto, TheRepositoryTakesTheBackupOver) {
  const std::string before = repo->computer_id();
  std::vector<repo::Snapshot> listed = repo->snapshots(false).value();
  ASSERT_EQ(listed.size(), saved.size());
  EXPECT_FALSE(repo->is_own(listed[0]));
  auto finished = finish_moving_in(settings, *repo, home.home());
  ASSERT_TRUE(finished) << finished.error().full();
  EXPECT_FALSE(fake->moving("d1"));
  EXPECT_FALSE(moving_in_kept());

  repo.reset();
  auto store = open_store(settings);
  ASSERT_TRUE(store) << store.error().full();
  auto reopened = repo::Repo::open_on(*store, copy_of(keys), home.folder() / "repo",
                                      std::string(32, 'b'), clock);
  ASSERT_TRUE(reopened) << reopened.error().full();
  EXPECT_NE((*reopened)->computer_id(), before);
  for (const repo::Snapshot& s : listed) EXPECT_TRUE((*reopened)->is_own(s)) << s.id;
}

TEST_F(MoveOnto, NothingIsSentWithoutAWaitingHostedMove) {
  Config settled = settings;
  settled.moving_in = false;
  Config local = settings;
  local.store = LocalStore{dir / "backup", false};
  size_t sent = fake->requests().size();
  for (const Config& c : {settled, local}) {
    ASSERT_TRUE(finish_moving_in(c, *repo, home.home(), recording({})));
  }
  EXPECT_EQ(fake->requests().size(), sent);
  EXPECT_EQ(take_overs, 0);
  EXPECT_TRUE(moving_in_kept());
}

}  // namespace
}  // namespace ferrolune::config
