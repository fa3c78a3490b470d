// The upkeep commands through the agent's real socket, over a backup that
// a real pass filled: a check that finds nothing, then the byte flipped in
// a pack; a prune that waits out a pause and then a busy backup, showing
// `queued`; jobs cancelled by an asker that went, and a job refused while
// another runs; the cache given back once; storage and the clock trusted.
#include "agent/commands/upkeep_commands.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "agent/shared/accept.h"
#include "agent/shared/agent_notes.h"
#include "agent/state/upkeep_failure.h"
#include "agent/state/hold.h"
#include "base/random.h"
#include "base/sync_point.h"
#include "core/state/activity.h"
#include "tests/agent/commands/socket_agent.h"
#include "tests/support/corrupt.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

class UpkeepCommands : public testing::SocketAgent {
 protected:
  void SetUp() override {
    SocketAgent::SetUp();
    Bytes noise(600'000);
    random::fill(noise);
    std::ofstream(home / "Documents/noise.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(noise.data()), static_cast<std::streamsize>(noise.size()));
    pass();
  }
  // The largest pack in storage.
  fs::path biggest_pack() const {
    fs::path biggest;
    for (const auto& e : fs::recursive_directory_iterator(dir / "store")) {
      if (e.is_regular_file() && (biggest.empty() || e.file_size() > fs::file_size(biggest))) {
        biggest = e.path();
      }
    }
    return biggest;
  }
  std::vector<activity::Entry> activity_now() const {
    return activity::recent(folder, keys, 0, 100);
  }
};

TEST_F(UpkeepCommands, CheckFindsNothingThenTheFlippedByte) {
  json::Value sound = ask({{"cmd", "check"}, {"sample", 1.0}});
  EXPECT_EQ(sound["ok"], true) << sound;
  EXPECT_EQ(sound["finished"], true) << sound;
  EXPECT_EQ(sound["corrupt"], json::Value::array()) << sound;
  EXPECT_GT(sound["packs_read"].get<uint64_t>(), 0u) << sound;
  json::Value status = ask({{"cmd", "status"}});
  EXPECT_EQ(status["last_check"]["ok"], true) << status;
  EXPECT_EQ(status["state"], "idle") << status;

  ferrolune::testing::flip_in_file(biggest_pack(), 100'000);
  json::Value damaged = ask({{"cmd", "check"}, {"sample", 1.0}});
  EXPECT_EQ(damaged["ok"], false) << damaged;
  EXPECT_EQ(damaged["finished"], true) << damaged;
  EXPECT_FALSE(damaged["corrupt"].empty()) << damaged;
  EXPECT_EQ(ask({{"cmd", "status"}})["last_check"]["ok"], false);
}

TEST_F(UpkeepCommands, PruneWaitsOutPauseThenBusyBackup) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "needs sync points";
  SyncPoints points;
  set_pause(*state, kNoEnd);
  std::optional<json::Value> pruned;
  std::thread asker([&] { pruned = ask({{"cmd", "prune"}}); });
  ASSERT_TRUE(points.wait_until_reached("upkeep.paused"));
  // Waiting for backups, it holds no job.
  json::Value waiting = ask({{"cmd", "status"}});
  EXPECT_EQ(waiting["state"], "paused") << waiting;
  EXPECT_EQ(waiting["queued"], false) << waiting;

  // The backup is busy (a reader holds it) when the pause ends.
  std::shared_lock reader(state->repo->work_lock());
  set_pause(*state, std::nullopt);
  ASSERT_TRUE(points.wait_until_reached("upkeep.queued"));
  json::Value queued = ask({{"cmd", "status"}});
  EXPECT_EQ(queued["queued"], true) << queued;
  EXPECT_EQ(queued["state"], "tidying") << queued;
  reader.unlock();
  asker.join();

  ASSERT_TRUE(pruned);
  EXPECT_EQ(error_of(*pruned), "");
  EXPECT_TRUE(pruned->contains("snapshots_removed")) << *pruned;
  json::Value after = ask({{"cmd", "status"}});
  EXPECT_EQ(after["queued"], false) << after;
  EXPECT_EQ(after["state"], "idle") << after;
}

TEST_F(UpkeepCommands, AskerGoneWhilePausedCancelsTheJob) {
  struct Case {
    const char* cmd;
    std::string error;
    bool recorded;  // a failed prune is recorded; a check whose asker went is not
  };
  const Case cases[] = {
      {"prune", "the prune was cancelled", true},
      {"check", "the check was cancelled", false},
  };
  set_pause(*state, kNoEnd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::close(ends[1]);
    const size_t entries = activity_now().size();
    json::Value reply = answer({{"cmd", c.cmd}}, ends[0]);
    ::close(ends[0]);
    EXPECT_EQ(error_of(reply), c.error) << reply;
    EXPECT_EQ(log().find(std::string(" ") + c.cmd + " " + c.error + "\n") != std::string::npos,
              c.recorded)
        << log();
    std::vector<activity::Entry> now = activity_now();
    ASSERT_EQ(now.size(), entries + (c.recorded ? 1 : 0));
    if (c.recorded) {
      EXPECT_EQ(now.front().kind, "upkeep");
      EXPECT_EQ(now.front().note, std::string(c.cmd) + ": " + c.error);
    }
  }
  EXPECT_EQ(ask({{"cmd", "status"}})["last_check"], nullptr);
}

TEST_F(UpkeepCommands, OneJobAtATime) {
  ASSERT_TRUE(claim_job(*state, kVerifying));
  EXPECT_EQ(error_of(ask({{"cmd", "prune"}})), kJobRunning);
  json::Value check = ask({{"cmd", "check"}});
  EXPECT_EQ(check, (json::Value{{"error", kJobRunning}, {"finished", false}, {"ok", false}}));
  // The refused prune is an upkeep failure. The refused check never ran:
  // nothing of it is kept, and the next check is not put off.
  EXPECT_NE(log().find(" prune " + std::string(kJobRunning)), std::string::npos) << log();
  EXPECT_EQ(log().find(" check " + std::string(kJobRunning)), std::string::npos) << log();
  json::Value status = ask({{"cmd", "status"}});
  EXPECT_EQ(status["last_check"], nullptr) << status;
  EXPECT_EQ(read_time_note(folder, note::kVerifyAfter), 0u);
  release_job(*state);
}

// A check that ran and failed is kept as one that did not finish, and the
// next check waits an hour.
TEST_F(UpkeepCommands, CheckThatFailsIsKeptUnfinished) {
  fs::rename(dir / "store", dir / "away");
  const uint64_t asked = state->now();
  json::Value check = ask({{"cmd", "check"}, {"sample", 1.0}});
  fs::rename(dir / "away", dir / "store");
  EXPECT_EQ(check["finished"], false) << check;
  EXPECT_FALSE(error_of(check).empty()) << check;
  json::Value status = ask({{"cmd", "status"}});
  EXPECT_EQ(status["last_check"]["finished"], false) << status;
  EXPECT_NE(log().find(" check "), std::string::npos) << log();
  const uint64_t again = read_time_note(folder, note::kVerifyAfter);
  EXPECT_GE(again, asked + kCheckRetryAfter);
  EXPECT_LE(again, state->now() + kCheckRetryAfter);
}

TEST_F(UpkeepCommands, ReclaimGivesBackOnce) {
  ASSERT_EQ(ask({{"cmd", "check"}, {"sample", 1.0}})["ok"], true);
  json::Value first = ask({{"cmd", "reclaim"}});
  ASSERT_EQ(error_of(first), "");
  json::Value second = ask({{"cmd", "reclaim"}});
  EXPECT_EQ(second["freed_bytes"], 0) << second;
  uint64_t total = 0, reclaimable = 0;
  for (const json::Value& item : second["items"]) {
    total += item["bytes"].get<uint64_t>();
    if (item["reclaimable"].get<bool>()) reclaimable += item["bytes"].get<uint64_t>();
  }
  EXPECT_EQ(second["total_bytes"], total);
  EXPECT_EQ(second["reclaimable_bytes"], reclaimable);
  EXPECT_NE(log().find(" reclaim gave back 0 bytes\n"), std::string::npos) << log();

  // Storage out of reach: the cache stays.
  fs::rename(dir / "store", dir / "away");
  EXPECT_EQ(error_of(ask({{"cmd", "reclaim"}})), kCantReachForReclaim);
  fs::rename(dir / "away", dir / "store");
}

TEST_F(UpkeepCommands, TrustStorageAndClock) {
  state->status.update([](StatusGroup& s) {
    s.last_error = "a";
    s.upkeep_error = "b";
    s.check_problem = "c";
  });
  EXPECT_EQ(ask({{"cmd", "trust"}}), (json::Value{{"snapshots", 1}}));
  StatusGroup cleared = state->status.copy();
  EXPECT_FALSE(cleared.last_error || cleared.upkeep_error || cleared.check_problem);

  state->status.update([](StatusGroup& s) { s.upkeep_error = "tripped"; });
  write_time_note(folder, note::kLastPrune, 123);
  std::ofstream(folder / "retention-judged") << "x";
  for (int i = 0; i < 2; ++i) {  // the second time there's no note to remove
    json::Value reply = ask({{"cmd", "trust_clock"}});
    EXPECT_EQ(error_of(reply), "");
    EXPECT_EQ(reply["upkeep_error"], nullptr) << reply;
    EXPECT_FALSE(fs::exists(folder / "retention-judged"));
    EXPECT_EQ(read_private_note(folder, note::kLastPrune), "0");
  }
}

}  // namespace
}  // namespace ferrolune::daemon
