// Waiting for the backup: which failures to open it pass and what each
// leaves to show, the commands a waiting agent answers, the retry loop on a
// fake sleeper (it opens once the failure is gone, ends at a final one,
// keeps the disk-full flag current and is held by a pause until a resume),
// and the socket's hand over to the running agent's table, which loses
// nothing a waiting answer took.
#include "agent/run/waiting_mode.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent/commands/gate.h"
#include "agent/run/control_server.h"
#include "agent/run/control_socket.h"
#include "agent/shared/client.h"
#include "agent/commands/pause_budget.h"
#include "agent/shared/paused_note.h"
#include "agent/state/agent_state.h"
#include "base/error_kinds.h"
#include "base/sync_point.h"
#include "core/state/save.h"
#include "core/store/local.h"
#include "tests/support/key_copy.h"
#include "tests/support/memory_anchor.h"
#include "tests/support/temp_dir.h"
#include "update/this_program.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBusy =
    "another Ferrolune process is using this backup. Try again when it's done. Backups start "
    "again once it's done.";

TEST(OpenMayPass, OnlyAMissingSetUpAndLastingRefusalsAreFinal) {
  using repo::ForGood;
  struct Case {
    const char* what;
    Error failure;
    bool passes;
  };
  const Case cases[] = {
      {"not set up", Error::of(config::NotSetUp{}), false},
      {"not set up, with a context", Error::of(config::NotSetUp{}).context("loading"), false},
      {"wrong key", Error::of(ForGood{ForGood::Reason::WrongKey}), false},
      {"newer version", Error::of(ForGood{ForGood::Reason::NewerVersion}), false},
      {"lock held", Error::of(ForGood{ForGood::Reason::LockHeld}), true},
      {"lock held, with a context", Error::of(ForGood{ForGood::Reason::LockHeld}).context("x"),
       true},
      {"storage refused", Error::of(store::Refused{403, "forbidden"}), true},
      {"storage unwell", Error::of(store::Unwell{"503"}), true},
      {"disk full", Error::os(ENOSPC, "write"), true},
      {"a text", Error::text("the backup folder isn't there"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(open_may_pass(c.failure), c.passes) << c.what;
}

TEST(WaitingReason, DiskFullWinsThenTheLastReasonThenOutOfReach) {
  Waiting w;
  EXPECT_EQ(waiting_reason(w), kOutOfReachReason);
  w.reason.set("storage said no");
  EXPECT_EQ(waiting_reason(w), "storage said no");
  w.disk_full = true;
  EXPECT_EQ(waiting_reason(w), kDiskFullReason);
  // A later failure that isn't a full disk shows the stored reason again.
  w.disk_full = false;
  EXPECT_EQ(waiting_reason(w), "storage said no");
}

TEST(PauseWait, AtMostADayAtATime) {
  constexpr uint64_t now = 1'700'000'000;
  EXPECT_EQ(pause_wait(now + 90, now), 90u);
  EXPECT_EQ(pause_wait(now + 3 * 86'400, now), 86'400u);
  EXPECT_EQ(pause_wait(kNoEnd, now), 86'400u);
  EXPECT_EQ(pause_wait(now, now), 0u);
  EXPECT_EQ(pause_wait(now - 5, now), 0u);
}

// A backup set up in a folder store, its settings and state folder in a
// home folder of the test's own, and nothing holding it open.
class WaitingHome : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(store_dir);
    fs::create_directories(home / "Documents");
    config::Config config;
    config.store = config::LocalStore{store_dir, false};
    config.host = "test-host";
    config.sources = {home / "Documents"};
    config.only_sources = true;
    ASSERT_TRUE(config::save(config, home));
    auto made = repo::Repo::init(store::local::open(store_dir, false),
                                 ferrolune::testing::copy_of(*keys), folder, clock);
    ASSERT_TRUE(made) << made.error().full();
  }

  Result<Opened> open() { return open_backup(*keys, home, *waiting); }

  WaitingContext context() {
    return WaitingContext{keys, home, anchor, waiting, "9.9.9", &clock};
  }
  json::Value ask(const json::Value& request, bool peer_not_app = false) {
    return WaitingRouter(context()).answer(request.dump(), peer_not_app);
  }
  std::optional<uint64_t> paused_until() {
    return read_paused_until(folder, *keys, *anchor, clock.unix_seconds());
  }

  ferrolune::testing::TempDir dir;
  fs::path home = dir / "home";
  fs::path folder = home / "Library/Application Support/Ferrolune";
  fs::path store_dir = dir / "store";
  platform::FakeClock clock{1'700'000'000};
  std::shared_ptr<const keys::Keys> keys =
      std::make_shared<const keys::Keys>(keys::Keys::generate());
  std::shared_ptr<ferrolune::testing::MemoryAnchor> anchor =
      std::make_shared<ferrolune::testing::MemoryAnchor>();
  std::shared_ptr<Waiting> waiting = std::make_shared<Waiting>();
};

TEST_F(WaitingHome, EachFailureLeavesItsReason) {
  {
    // Another process holds the backup.
    auto holder = repo::Repo::open(store::local::open(store_dir, false),
                                   ferrolune::testing::copy_of(*keys), folder, clock);
    ASSERT_TRUE(holder) << holder.error().full();
    Result<Opened> busy = open();
    ASSERT_FALSE(busy);
    EXPECT_TRUE(open_may_pass(busy.error())) << busy.error().full();
    EXPECT_EQ(waiting_reason(*waiting), kBusy);
  }
  Result<Opened> opened = open();
  ASSERT_TRUE(opened) << opened.error().full();
  EXPECT_TRUE(opened->snapshots.empty());
  // A success leaves the reason an earlier attempt gave.
  EXPECT_EQ(waiting_reason(*waiting), kBusy);
  opened->repo.reset();

  fs::rename(store_dir, dir / "away");
  Result<Opened> missing = open();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(open_may_pass(missing.error())) << missing.error().full();
  EXPECT_EQ(waiting_reason(*waiting),
            fmt::format("The folder that holds your backup, \"{}\", isn't there, so nothing is "
                        "being saved. If it's on a drive, plug the drive in. Ferrolune tries again "
                        "by itself.",
                        store_dir.string()));
  fs::rename(dir / "away", store_dir);

  // Settings that don't read: their own message, and the failure passes.
  std::ofstream(folder / "config.json") << "{";
  Result<Opened> unreadable = open();
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(open_may_pass(unreadable.error()));
  EXPECT_EQ(waiting_reason(*waiting), unreadable.error().message());

  // Never set up: no waiting at all.
  fs::remove(folder / "config.json");
  Result<Opened> not_set_up = open();
  ASSERT_FALSE(not_set_up);
  EXPECT_FALSE(open_may_pass(not_set_up.error()));
}

TEST_F(WaitingHome, StatusInItsWaitingShape) {
  waiting->reason.set(std::string(kBusy));
  json::Value status = ask({{"cmd", "status"}}, true);
  EXPECT_EQ(status["waiting_for_storage"], true) << status;
  EXPECT_EQ(status["waiting_for_space"], false);
  EXPECT_EQ(status["last_error"], kBusy);
  EXPECT_EQ(status["state"], "idle");
  EXPECT_EQ(status["queued"], false);
  EXPECT_EQ(status["unreadable"], json::Value::array());
  EXPECT_EQ(status["paused_until"], nullptr);
  EXPECT_EQ(status["last_success"], nullptr);
  EXPECT_EQ(status["key_fingerprint"], keys->fingerprint());
  EXPECT_EQ(status["version"], "9.9.9");
  EXPECT_EQ(status["hosted"], false);
  ASSERT_EQ(status["run"].size(), 8u) << status;
  for (const auto& [name, count] : status["run"].items()) EXPECT_EQ(count, 0) << name;
  // Nothing is tested while waiting: the same answer.
  EXPECT_EQ(ask({{"cmd", "access_check"}}), status);

  waiting->disk_full = true;
  status = ask({{"cmd", "status"}});
  EXPECT_EQ(status["waiting_for_space"], true);
  EXPECT_EQ(status["last_error"], kDiskFullReason);
}

TEST_F(WaitingHome, CommandsThatNeedTheBackupAreRefusedWithTheReason) {
  waiting->reason.set(std::string(kBusy));
  const json::Value refused{{"error", kBusy}};
  for (const char* cmd : {"restore", "search", "snapshots", "prune", "skipped"}) {
    EXPECT_EQ(ask({{"cmd", cmd}}), refused) << cmd;
  }
  // A command there is no such thing as waits for nothing: it is unknown.
  EXPECT_EQ(ask({{"cmd", "no_such_command"}}),
            (json::Value{{"error", "unknown command no_such_command"}}));
  EXPECT_EQ(WaitingRouter(context()).answer("{\"cmd\":", false),
            (json::Value{{"error", "that's not a command"}}));
  // Who may ask what is the same as when the backup is open.
  const std::string self = codesign::this_program().path.string();
  EXPECT_EQ(ask({{"cmd", "activity"}}, true)["error"], fmt::format(fmt::runtime(kAppOnly), self));
  EXPECT_TRUE(ask({{"cmd", "activity"}})["entries"].is_array());
  EXPECT_TRUE(ask({{"cmd", "footprint"}}, true).is_object());
  EXPECT_FALSE(ask({{"cmd", "uninstall_plan"}}, true).contains("error"));
  json::Value doctor = ask({{"cmd", "doctor"}}, true);
  ASSERT_FALSE(doctor.contains("error")) << doctor;
  EXPECT_NE(doctor["report"].get<std::string>().find("9.9.9"), std::string::npos);
}

TEST_F(WaitingHome, PauseAndResumeKeepTheNoteAndTheBudget) {
  const uint64_t now = clock.unix_seconds();
  write_paused_by_others(folder, *keys, *anchor, {});
  struct Case {
    json::Value request;
    bool outside;
    std::optional<uint64_t> until;
  };
  const Case cases[] = {
      {{{"cmd", "pause"}}, false, kNoEnd},
      {{{"cmd", "pause"}, {"minutes", 5}}, false, now + 300},
      // So many minutes that the end would pass the largest time.
      {{{"cmd", "pause"}, {"minutes", std::numeric_limits<uint64_t>::max() / 30}}, false, kNoEnd},
      {{{"cmd", "resume"}}, false, std::nullopt},
      {{{"cmd", "pause"}, {"minutes", 5}}, true, now + 300},
      {{{"cmd", "resume"}}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    json::Value reply = ask(c.request, c.outside);
    ASSERT_FALSE(reply.contains("error")) << c.request << reply;
    EXPECT_EQ(paused_until(), c.until) << c.request;
    EXPECT_EQ(reply["state"], c.until ? "paused" : "idle") << c.request;
    EXPECT_EQ(reply["waiting_for_storage"], true);
  }
  // The outside pause was counted, and ended by the resume.
  EXPECT_EQ(read_paused_by_others(folder, *keys, *anchor, now), (PausePairs{{now, now}}));
  EXPECT_EQ(ask({{"cmd", "pause"}, {"minutes", 61}}, true)["error"],
            fmt::format(fmt::runtime(kPauseTooLong), 60, "ferrolune pause --for 61"));

  // A spent budget is refused, and nothing is paused.
  write_paused_by_others(folder, *keys, *anchor, {{now - 3600, now}});
  json::Value spent = ask({{"cmd", "pause"}, {"minutes", 5}}, true);
  EXPECT_EQ(spent["error"], fmt::format(fmt::runtime(kOutsidePauseSpent), 60));
  EXPECT_EQ(paused_until(), std::nullopt);
}

// The retry loop over a script of attempts, on a fake sleeper.
class RetryLoop : public WaitingHome {
 protected:
  RetryLoop() { seams.sleeper = &sleeper; }

  Result<Opened> run(std::deque<std::optional<Error>> script) {
    seams.open = [&, script]() mutable -> Result<Opened> {
      ++attempts;
      std::optional<Error> next = script.front();
      if (script.size() > 1) script.pop_front();
      if (next) return fail(*next);
      return open();
    };
    return wait_for_backup(context(), seams);
  }

  platform::FakeSleeper sleeper{clock};
  WaitingSeams seams;
  int attempts = 0;
};

TEST_F(RetryLoop, TriesEveryMinuteUntilItOpens) {
  const Error busy = Error::of(repo::ForGood{repo::ForGood::Reason::LockHeld});
  Result<Opened> opened = run({busy, Error::text("no route to host"), std::nullopt});
  ASSERT_TRUE(opened) << opened.error().full();
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(sleeper.sleeps(), 3u);
  EXPECT_EQ(sleeper.longest(), std::chrono::seconds(60));
}

// A backup asked for while waiting is tried for at once, not at the end of
// the minute; the tries after it keep their minute.
TEST_F(RetryLoop, ARunHasTheNextTryComeAtOnce) {
  ask({{"cmd", "run"}});
  Result<Opened> opened = run({Error::text("no route to host"), std::nullopt});
  ASSERT_TRUE(opened) << opened.error().full();
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(sleeper.sleeps(), 1u);
}

TEST_F(RetryLoop, EndsAtAFailureThatWontPass) {
  Result<Opened> opened =
      run({Error::text("no route"), Error::of(repo::ForGood{repo::ForGood::Reason::WrongKey})});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().has<repo::ForGood>());
  EXPECT_EQ(attempts, 2);
}

TEST_F(RetryLoop, KeepsTheDiskFullFlagCurrent) {
  bool full_seen = false;
  sleeper.on_sleep([&](uint64_t n) {
    if (n == 2) full_seen = waiting->disk_full;
  });
  waiting->disk_full = true;  // the first failure at start
  Result<Opened> opened = run({Error::os(ENOSPC, "write"), Error::text("no route"), std::nullopt});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(full_seen);
  EXPECT_FALSE(waiting->disk_full);
}

TEST_F(RetryLoop, APauseHoldsTheTriesUntilResumed) {
  ask({{"cmd", "pause"}});
  std::mutex m;
  std::condition_variable cv;
  int holds = 0;
  int attempts_when_held = -1;
  seams.held = [&] {
    std::lock_guard lock(m);
    if (++holds == 1) attempts_when_held = attempts;
    cv.notify_all();
  };
  std::thread resumer([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return holds > 0; });
    lock.unlock();
    ask({{"cmd", "resume"}});
  });
  Result<Opened> opened = run({std::nullopt});
  resumer.join();
  ASSERT_TRUE(opened) << opened.error().full();
  EXPECT_EQ(attempts_when_held, 0);
  EXPECT_EQ(attempts, 1);
}

// While starting, the starting text stands for the reason.
TEST_F(WaitingHome, StartingSaysSo) {
  waiting->starting = true;
  const json::Value status = ask({{"cmd", "status"}});
  EXPECT_EQ(status["state"], "starting") << status;
  EXPECT_EQ(status["last_error"], kStartingReason);
  EXPECT_EQ(ask({{"cmd", "snapshots"}}), (json::Value{{"error", kStartingReason}}));
}

// A run is taken and kept for once the backup opens, a full walk when any
// asked for one; the reply says what it waits for.
TEST_F(WaitingHome, ARunIsKeptForWhenTheBackupOpens) {
  struct Case {
    json::Value request;
    bool disk_full;
    bool paused;
    std::optional<bool> kept;  // full walk or not
    std::string_view reason;
    std::string_view note;     // empty: not looked at
  };
  const Case cases[] = {
      {{{"cmd", "run"}}, false, false, false, kWaitingForStorage, kRunWhenStorageAnswers},
      {{{"cmd", "run"}, {"full", true}}, false, false, true, kWaitingForStorage,
       kRunWhenStorageAnswers},
      // A full walk asked for stays asked for.
      {{{"cmd", "run"}}, true, false, true, kWaitingForStorage, kRunWhenDiskHasRoom},
      {{{"cmd", "run"}}, false, true, true, "paused",
       "Paused. Everything that changes gets backed up when you resume."},
  };
  for (const Case& c : cases) {
    waiting->disk_full = c.disk_full;
    if (c.paused) ask({{"cmd", "pause"}});
    const json::Value reply = ask(c.request, true);
    ASSERT_TRUE(reply.contains("hold")) << c.request << reply;
    EXPECT_EQ(reply["ok"], true) << c.request << reply;
    EXPECT_EQ(reply["hold"]["reason"], c.reason) << reply;
    EXPECT_EQ(reply["hold"]["note"], c.note) << reply;
    EXPECT_EQ(waiting->run_asked.copy(), c.kept) << c.request;
  }
}

// A status for a table that stands for the running agent's.
std::shared_ptr<const Dispatcher> running_table() {
  auto table = std::make_shared<Dispatcher>();
  table->route<records::Cmd::Status>(
      [](const records::NoKeys&, const Asking&) -> Result<records::StatusReply> {
        records::StatusReply reply;
        reply.state = "running";
        return reply;
      });
  return table;
}

// What the control answers at once: every command these tests ask is
// answered without waiting its turn.
json::Value now(const ControlAnswer& control, std::string_view line) {
  return std::get<json::Value>(control.answer(line, false, -1));
}

// A run being taken by the waiting router when the backup opens is in place
// before the running agent's state is built, and what comes after is the
// running table's.
TEST_F(WaitingHome, TheHandOverWaitsForWaitingAnswersUnderWay) {
  if (!kSyncPointsCompiledIn) GTEST_SKIP() << "sync points are compiled out";
  SyncPoints points;
  points.hold("control_answer.waiting");
  ControlAnswer control(std::make_shared<const WaitingRouter>(context()));
  json::Value run_reply;
  std::thread run([&] { run_reply = now(control, R"({"cmd":"run"})"); });
  ASSERT_TRUE(points.wait_until_reached("control_answer.waiting"));

  std::optional<bool> asked_at_start;
  std::thread taking_over([&] {
    Result<void> taken = control.take_over([&]() -> Result<std::shared_ptr<const Dispatcher>> {
      asked_at_start = waiting->run_asked.copy();
      return running_table();
    });
    EXPECT_TRUE(taken) << taken.error().full();
  });
  ASSERT_TRUE(points.wait_until_reached("control_answer.taking_over"));
  points.release("control_answer.waiting");
  run.join();
  taking_over.join();

  EXPECT_EQ(run_reply["ok"], true) << run_reply;
  EXPECT_EQ(asked_at_start, false);
  EXPECT_EQ(now(control, R"({"cmd":"status"})")["state"], "running");
}

// A start that fails leaves the waiting router answering.
TEST_F(WaitingHome, AFailedHandOverKeepsTheWaitingAnswers) {
  ControlAnswer control(std::make_shared<const WaitingRouter>(context()));
  Result<void> taken = control.take_over(
      []() -> Result<std::shared_ptr<const Dispatcher>> { return fail("no thread"); });
  ASSERT_FALSE(taken);
  EXPECT_EQ(now(control, R"({"cmd":"status"})")["waiting_for_storage"], true);
}

}  // namespace
}  // namespace ferrolune::daemon
