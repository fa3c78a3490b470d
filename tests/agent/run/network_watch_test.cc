// The network the agent is on: its identity, kept apart per backup and
// frozen, the tries that wait for the system to show a signature, reports
// that supersede each other, a slow try for an older report that must not
// overwrite a newer one, and blocked or metered networks holding backups.
#include "agent/run/network_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "agent/state/hold.h"
#include "agent/state/network_identity.h"
#include "core/crypto/blake3.h"
#include "tests/agent/state/agent_fixture.h"
#include "tests/support/eventually.h"

namespace ferrolune::daemon {
namespace {

using ferrolune::testing::eventually;
using surroundings::sys::NetworkPath;

constexpr NetworkPath kUsable{true, false, false};

keys::Keys fixed_keys() {
  return keys::Keys::from_master_hex(
             "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f")
      .value();
}

TEST(NetworkIdentity, IsFrozenAndKeptApartPerBackup) {
  const keys::Keys keys = fixed_keys();
  const std::string sig = "192.168.1.1 aa:bb:cc:dd:ee:ff";
  const std::string id = network_identity(keys, sig);
  // The first half of the keyed hash of the prefix and the signature.
  std::string text = "network:" + sig;
  blake3::Digest digest = blake3::keyed_hash(
      keys.blob_id_key(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(id, hex::encode(ByteView(digest.data(), 16)));
  EXPECT_EQ(id, "8c2bc403b28f5cd45aa0c62992d7b29d");
  EXPECT_EQ(network_identity(keys, sig), id);
  EXPECT_NE(network_identity(keys, "192.168.1.1 aa:bb:cc:dd:ee:00"), id);
  EXPECT_NE(network_identity(keys::Keys::generate(), sig), id);
}

// A signature that the test answers call by call: each call takes the next
// answer, and a call marked held waits until the test lets it go.
class Signatures {
 public:
  struct Answer {
    std::optional<std::string> signature;
    bool held = false;
  };
  explicit Signatures(std::vector<Answer> answers) : answers_(std::move(answers)) {}

  std::optional<std::string> next() {
    std::unique_lock lock(mutex_);
    const size_t call = calls_++;
    changed_.notify_all();
    const Answer answer = call < answers_.size() ? answers_[call] : Answer{};
    changed_.wait(lock, [&] { return !answer.held || let_go_ > call; });
    return answer.signature;
  }
  bool called(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return calls_ >= n; });
  }
  size_t calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void let_go(size_t call) {
    std::lock_guard lock(mutex_);
    let_go_ = call + 1;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
  size_t calls_ = 0;
  size_t let_go_ = 0;
};

class NetworkWatch : public testing::AgentFixture {
 protected:
  ~NetworkWatch() override { EXPECT_TRUE(tries_done()); }

  std::shared_ptr<const NetworkSources> sources(Signatures& s) {
    auto out = std::make_shared<NetworkSources>();
    out->signature = [&s] { return s.next(); };
    out->sleeper = &sleeper;
    return out;
  }
  // Every identity thread has let go of the state.
  bool tries_done() { return eventually([&] { return state.use_count() == 1; }); }
  std::optional<std::string> current() { return state->networks.copy().current; }
  std::string id(const std::string& signature) { return network_identity(repo->keys(), signature); }

  platform::FakeSleeper sleeper{clock};
};

TEST_F(NetworkWatch, ASignatureThatShowsLateIsFoundOnALaterTry) {
  struct Case {
    const char* what;
    std::vector<Signatures::Answer> answers;
    std::optional<std::string> want;
    uint64_t sleeps;
  };
  const Case cases[] = {
      {"at once", {{"sig-a"}}, id("sig-a"), 0},
      {"on the third try", {{}, {}, {"sig-a"}}, id("sig-a"), 2},
      {"never: unknown", {{}, {}, {}, {}}, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state->networks.update([](NetworksGroup& n) { n.current = "before"; });
    const uint64_t before = sleeper.sleeps();
    Signatures signatures(c.answers);
    on_network_change(state, kUsable, sources(signatures));
    ASSERT_TRUE(tries_done());
    EXPECT_EQ(current(), c.want);
    EXPECT_EQ(sleeper.sleeps() - before, c.sleeps);
  }
  // The waits between the four tries: 200 ms, 800 ms, then 2 s.
  EXPECT_EQ(sleeper.longest(), std::chrono::seconds(2));
}

TEST_F(NetworkWatch, OfThreeQuickReportsOnlyTheLastSetsTheIdentity) {
  // Two of them block the network: storing either even for a moment would
  // be announced as a hold.
  state->networks.update([&](NetworksGroup& n) {
    n.blocked = {{id("sig-1"), "One"}, {id("sig-2"), "Two"}};
  });
  // Each try has read its network's signature before the next report.
  Signatures signatures({{"sig-1", true}, {"sig-2", true}, {"sig-3", true}});
  for (size_t i = 1; i <= 3; ++i) {
    on_network_change(state, kUsable, sources(signatures));
    ASSERT_TRUE(signatures.called(i));
  }
  signatures.let_go(2);
  ASSERT_TRUE(tries_done());
  EXPECT_EQ(current(), id("sig-3"));
  EXPECT_EQ(log().find("blocked_network"), std::string::npos);
}

TEST_F(NetworkWatch, ATryWaitingForASignatureGivesUpForANewerReport) {
  std::mutex mutex;
  std::condition_variable changed;
  bool go_on = false;
  sleeper.on_sleep([&](uint64_t) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return go_on; });
  });
  Signatures signatures({{}, {"sig"}});
  on_network_change(state, kUsable, sources(signatures));
  ASSERT_TRUE(signatures.called(1));
  ASSERT_TRUE(eventually([&] { return sleeper.sleeps() == 1; }));  // waiting for its second try
  on_network_change(state, kUsable, sources(signatures));
  ASSERT_TRUE(eventually([&] { return current() == id("sig"); }));
  {
    std::lock_guard lock(mutex);
    go_on = true;
  }
  changed.notify_all();
  ASSERT_TRUE(tries_done());
  EXPECT_EQ(current(), id("sig"));
  EXPECT_EQ(signatures.calls(), 2u);  // the older try asked no more
}

TEST_F(NetworkWatch, ASlowTryForAnOlderReportNeverOverwritesANewerOne) {
  Signatures signatures({{"old", true}, {"new"}});
  on_network_change(state, kUsable, sources(signatures));
  ASSERT_TRUE(signatures.called(1));  // the older try has read its signature
  on_network_change(state, kUsable, sources(signatures));
  ASSERT_TRUE(eventually([&] { return current() == id("new"); }));
  signatures.let_go(0);
  ASSERT_TRUE(tries_done());
  EXPECT_EQ(current(), id("new"));
}

TEST_F(NetworkWatch, NoUsablePathMakesTheNetworkUnknownAtOnce) {
  Signatures signatures({{"old", true}});
  on_network_change(state, kUsable, sources(signatures));
  ASSERT_TRUE(signatures.called(1));
  const uint64_t generation = state->network_generation.load();
  on_network_change(state, {false, false, false}, sources(signatures));
  EXPECT_EQ(current(), std::nullopt);
  EXPECT_EQ(state->network_generation.load(), generation + 1);
  signatures.let_go(0);
  ASSERT_TRUE(tries_done());
  EXPECT_EQ(current(), std::nullopt);
}

TEST_F(NetworkWatch, AMeteredPathHoldsBeforeTheNetworkIsKnown) {
  Signatures signatures({{"sig", true}});
  on_network_change(state, {true, true, false}, sources(signatures));
  EXPECT_TRUE(state->conditions.copy().expensive_network);
  EXPECT_EQ(hold_reason(*state)->key, "metered_network");
  EXPECT_FALSE(state->backup_control->running());
  signatures.let_go(0);
  ASSERT_TRUE(tries_done());
  on_network_change(state, kUsable, sources(signatures));
  ASSERT_TRUE(tries_done());
  EXPECT_TRUE(state->backup_control->running());
}

TEST_F(NetworkWatch, JoiningABlockedNetworkHoldsBackups) {
  state->networks.update([&](NetworksGroup& n) { n.blocked = {{id("cafe"), "Cafe"}}; });
  Signatures signatures({{"home"}, {"cafe"}, {"home"}});
  const std::optional<std::string> want[] = {std::nullopt, "blocked_network", std::nullopt};
  for (const auto& key : want) {
    on_network_change(state, kUsable, sources(signatures));
    ASSERT_TRUE(tries_done());
    EXPECT_EQ(state->announced_hold.copy(), key);
    EXPECT_EQ(state->backup_control->running(), !key);
  }
}

}  // namespace
}  // namespace ferrolune::daemon
