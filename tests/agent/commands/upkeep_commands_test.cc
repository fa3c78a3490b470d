// The upkeep commands through the agent's real socket, over a backup that
// a real pass filled: a check that finds nothing, then the byte flipped in
// a pack; a prune that waits out a pause and then a busy backup, showing
// `queued`; askers that hang up leaving the queue; requests waiting for
// other upkeep and running in turn, alike checks sharing a run; the cache
// given back once; storage and the clock trusted; a prune asked for that
// lets snapshots go, in the activity record.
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
#include "agent/state/prune_reason.h"
#include "base/random.h"
#include "base/sync_point.h"
#include "core/repo/notes.h"
#include "core/state/activity.h"
#include "tests/agent/commands/socket_agent.h"
#include "tests/support/corrupt.h"
#include "tests/support/socket_peer.h"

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

// An asker that hangs up leaves the queue: a job nobody waits for any more
// doesn't start (a prune is recorded as cancelled, as every prune that
// doesn't end well is), and a check under way for nobody stops without a
// word about the backup.
TEST_F(UpkeepCommands, AskerThatHangsUpLeavesTheQueue) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "needs sync points";
  struct Case {
    const char* cmd;
    bool under_way;  // else it waits for backups to run
    bool recorded;
  };
  const Case cases[] = {
      {"prune", false, true},
      {"check", false, false},
      {"check", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + (c.under_way ? " under way" : " waiting"));
    SyncPoints points;
    const char* at = c.under_way ? "upkeep.started" : "upkeep.paused";
    if (c.under_way) {
      points.hold(at);
    } else {
      set_pause(*state, kNoEnd);
    }
    const size_t entries = activity_now().size();
    auto asker = platform::connect_unix(socket);
    ASSERT_TRUE(asker);
    ferrolune::testing::send_text(asker->get(), reply_line({{"cmd", c.cmd}, {"sample", 1.0}}));
    ASSERT_TRUE(points.wait_until_reached(at));
    asker.reset();
    ASSERT_TRUE(points.wait_until_reached("upkeep.left"));
    if (c.under_way) points.release(at);
    ASSERT_TRUE(points.wait_until_reached("upkeep.idle"));
    set_pause(*state, std::nullopt);

    const std::string cancelled = std::string("the ") + c.cmd + " was cancelled";
    EXPECT_EQ(log().find(std::string(" ") + c.cmd + " " + cancelled + "\n") != std::string::npos,
              c.recorded)
        << log();
    std::vector<activity::Entry> now = activity_now();
    ASSERT_EQ(now.size(), entries + (c.recorded ? 1 : 0));
    if (c.recorded) {
      EXPECT_EQ(now.front().kind, "upkeep");
      EXPECT_EQ(now.front().note, std::string(c.cmd) + ": " + cancelled);
    }
    EXPECT_EQ(points.reached("upkeep.started"), c.under_way ? 1u : 0u);
  }
  EXPECT_EQ(ask({{"cmd", "status"}})["last_check"], nullptr);
  EXPECT_EQ(read_time_note(folder, note::kVerifyAfter), 0u);
}

// Requests that come while other upkeep holds the job slot wait for it and
// run in turn, none refused; checks that ask the same share one run.
TEST_F(UpkeepCommands, RequestsWaitTheirTurnAndTheSameChecksShareARun) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "needs sync points";
  SyncPoints points;
  ASSERT_TRUE(claim_job(*state, kVerifying));  // as the scheduled check does
  const std::vector<json::Value> requests = {
      {{"cmd", "check"}, {"sample", 1.0}}, {{"cmd", "prune"}},
      {{"cmd", "check"}, {"sample", 1.0}}, {{"cmd", "check"}, {"sample", 0.5}},
      {{"cmd", "check"}, {"sample", 1.0}},
  };
  std::vector<json::Value> replies(requests.size());
  std::vector<std::thread> askers;
  for (size_t i = 0; i < requests.size(); ++i) {
    askers.emplace_back([&, i] { replies[i] = ask(requests[i]); });
  }
  ASSERT_TRUE(points.wait_until_reached("upkeep.joined", requests.size()));
  ASSERT_TRUE(points.wait_until_reached("upkeep.slot_taken"));
  EXPECT_EQ(ask({{"cmd", "status"}})["state"], "verifying");
  release_job(*state);
  for (std::thread& asker : askers) asker.join();

  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i].dump());
    EXPECT_EQ(error_of(replies[i]), "");
    if (requests[i]["cmd"] == "check") {
      EXPECT_EQ(replies[i]["ok"], true) << replies[i];
    }
  }
  EXPECT_TRUE(replies[1].contains("snapshots_removed")) << replies[1];
  EXPECT_EQ(points.reached("upkeep.started"), 3u);  // one check for the three alike
  EXPECT_EQ(log().find(std::string(kJobRunning)), std::string::npos) << log();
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

// Each is accepted only while something waits for it; otherwise it says
// so and changes nothing.
TEST_F(UpkeepCommands, TrustStorageAndClockOnlyWhatWaits) {
  state->status.update([](StatusGroup& s) {
    s.last_error = "a";
    s.upkeep_error = "b";
    s.check_problem = "c";
  });
  EXPECT_EQ(error_of(ask({{"cmd", "trust"}})), kNothingToTrust);
  EXPECT_EQ(state->status.copy().last_error, "a");
  // The snapshot this computer saw, gone from storage.
  fs::rename(dir / "store/snapshots", dir / "snapshots-away");
  EXPECT_EQ(ask({{"cmd", "trust"}}), (json::Value{{"snapshots", 0}}));
  StatusGroup cleared = state->status.copy();
  EXPECT_FALSE(cleared.last_error || cleared.upkeep_error || cleared.check_problem);
  fs::remove_all(dir / "store/snapshots");
  fs::rename(dir / "snapshots-away", dir / "store/snapshots");

  state->status.update([](StatusGroup& s) { s.upkeep_error = "tripped"; });
  write_time_note(folder, note::kLastPrune, 123);
  std::ofstream(folder / "retention-judged") << "x";
  EXPECT_EQ(error_of(ask({{"cmd", "trust_clock"}})), kClockNotDoubted);
  EXPECT_TRUE(fs::exists(folder / "retention-judged"));
  // A prune held back for the clock.
  ASSERT_TRUE(repo::write_note(folder, names::note::kRetentionHeld, keys, "held"));
  json::Value reply = ask({{"cmd", "trust_clock"}});
  EXPECT_EQ(error_of(reply), "");
  EXPECT_EQ(reply["upkeep_error"], nullptr) << reply;
  EXPECT_FALSE(fs::exists(folder / "retention-judged"));
  EXPECT_EQ(read_private_note(folder, note::kLastPrune), "0");
  EXPECT_EQ(read_prune_why(folder), PruneWhy::Clock) << "the prune it brings says why";
  EXPECT_EQ(error_of(ask({{"cmd", "trust_clock"}})), kClockNotDoubted);
}

TEST_F(UpkeepCommands, APruneAskedForThatLetsSnapshotsGoIsRecorded) {
  // Three snapshots a moment apart: whichever hours they fall in, the
  // prune lets one go at least.
  for (const char* text : {"a", "bb"}) {
    std::ofstream(home / "Documents/note.txt") << text;
    pass();
  }
  const size_t entries = activity_now().size();
  const json::Value reply = ask({{"cmd", "prune"}});
  ASSERT_EQ(error_of(reply), "") << reply;
  const uint64_t removed = reply["snapshots_removed"].get<uint64_t>();
  ASSERT_GE(removed, 1u) << reply;
  const std::vector<activity::Entry> now = activity_now();
  ASSERT_EQ(now.size(), entries + 1);
  EXPECT_EQ(now.front().kind, "upkeep");
  EXPECT_EQ(now.front().note, pruned_text(PruneWhy::Asked, removed));

  // One that lets none go leaves no entry.
  ASSERT_EQ(error_of(ask({{"cmd", "prune"}})), "");
  EXPECT_EQ(activity_now().size(), entries + 1);
}

}  // namespace
}  // namespace ferrolune::daemon
