// The restore commands through the dispatch table over snapshots saved from
// real folders: a restore answered at once or waited on, one at a time with
// `restore_file` beside it, pause, resume and cancel answered truthfully,
// an asker that hangs up, a restore thread that breaks, a cancel that
// always reaches the restore it finds running, and a choice made over an
// index that is current and held still.
#include "agent/commands/restore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "agent/commands/agent_commands.h"
#include "agent/state/restore_status.h"
#include "core/select/leftover.h"
#include "tests/agent/commands/saved_agent.h"
#include "tests/core/repo/handle_fixture.h"

namespace ferrolune::daemon {
namespace {

using ferrolune::testing::Op;
using restore::testing::walk;
namespace fs = std::filesystem;

// Holds every read of the packs it names while closed; `reached` counts the
// reads that wait.
class PackGate {
 public:
  void name(std::set<std::string> keys) { keys_ = std::move(keys); }
  void close() { open_ = false; }
  void open() {
    open_ = true;
    open_.notify_all();
  }
  void pass(std::string_view key) {
    if (open_ || !keys_.contains(std::string(key))) return;
    ++reached_;
    reached_.notify_all();
    open_.wait(false);
  }
  // Until some read waits at the gate.
  void wait_reached() {
    for (int n = reached_.load(); n == 0; n = reached_.load()) reached_.wait(n);
  }

 private:
  std::set<std::string> keys_;
  std::atomic<bool> open_{true};
  std::atomic<int> reached_{0};
};

class RestoreCommands : public testing::SavedAgent {
 protected:
  RestoreCommands() {
    store->before_call([this](Op op, std::string_view key) {
      if (op != Op::Get && op != Op::GetRange) return;
      if (breaking && packs_of_a.contains(std::string(key))) throw std::runtime_error("broken");
      gate_a.pass(key);
      gate_b.pass(key);
    });
    make_tree(dir / "src/a", "a");
    packs_of_a = saved_packs([&] { a = save(dir / "src/a"); });
    make_tree(dir / "src/b", "b");
    packs_of_b = saved_packs([&] { b = save(dir / "src/b"); });
    gate_a.name(packs_of_a);
    gate_b.name(packs_of_b);
    route_agent_commands(dispatcher, agent, [this](const std::shared_ptr<control::Control>& c) {
      made.set(c);
    });
  }
  // Until the last run control a restore command made is stopped.
  void wait_stopped() {
    while (!made.copy() || made.copy()->state() != control::State::Stopped) {
      std::this_thread::yield();
    }
  }
  static void make_tree(const fs::path& top, const std::string& tag) {
    fs::create_directories(top / "deep");
    std::ofstream(top / "one.txt") << "one of " << tag;
    std::ofstream(top / "deep/two.bin", std::ios::binary) << std::string(70'000, tag[0]);
    fs::permissions(top / "deep/two.bin", fs::perms(0600));
  }
  // The keys of the data packs a save added to storage (the trees' packs
  // pass freely, so that a restore held at the gate has planned and begun).
  std::set<std::string> saved_packs(const std::function<void()>& save_it) {
    auto keys = [&] {
      std::set<std::string> out;
      std::vector<store::ObjectInfo> listed = plain->list("packs/").value();
      for (const store::ObjectInfo& o : listed) {
        if (o.key.starts_with("packs/hot/")) out.insert(o.key);
      }
      return out;
    };
    std::set<std::string> before = keys();
    save_it();
    std::set<std::string> added;
    for (const std::string& k : keys()) {
      if (!before.contains(k)) added.insert(k);
    }
    return added;
  }
  json::Value restore_of(const repo::Snapshot& s, const fs::path& dest, bool wait) {
    return {{"cmd", "restore"}, {"dest", dest.string()}, {"seq", s.seq}, {"wait", wait}};
  }
  records::RestoreStatus status() { return agent->restore.copy(); }
  // The reply to a restore_file held at the gate while `stop` happens.
  json::Value file_restore_stopped_by(const std::function<void()>& stop) {
    gate_a.close();
    json::Value reply;
    std::thread asker([&] {
      reply = answer({{"cmd", "restore_file"},
                      {"dest", (dir / "f").string()},
                      {"path", (dir / "src/a/deep/two.bin").string()},
                      {"seq", a.seq}});
    });
    gate_a.wait_reached();
    stop();
    wait_stopped();
    gate_a.open();
    asker.join();
    return reply;
  }
  // The answer of file_restore_stopped_by: the stop, and what it left.
  void stopped_file_restore_says_what_it_left(const json::Value& reply) {
    EXPECT_EQ(reply["error"], "stopped") << reply;
    EXPECT_EQ(reply["stopped"]["files"], 1) << reply;
    EXPECT_EQ(reply["stopped"]["whole"], fs::exists(dir / "f" / "two.bin") ? 1 : 0) << reply;
  }
  // Until the restore thread has written its result.
  records::RestoreStatus ended() {
    while (status().active) std::this_thread::yield();
    return status();
  }

  repo::Snapshot a, b;
  std::set<std::string> packs_of_a, packs_of_b;
  PackGate gate_a, gate_b;
  Locked<std::shared_ptr<control::Control>> made;
  std::atomic<bool> breaking{false};
};

TEST_F(RestoreCommands, Refusals) {
  const records::RestoreStatus before = status();
  struct Case {
    json::Value request;
    std::string error;
  };
  const Case cases[] = {
      {{{"cmd", "restore"}}, "where should it go?"},
      {{{"cmd", "restore"}, {"path", "/x"}}, "where should it go?"},
      {{{"cmd", "restore_file"}, {"path", "/x"}}, "where should it go?"},
      {{{"cmd", "restore_file"}, {"dest", "/d"}}, "which file?"},
      {{{"cmd", "restore_pause"}}, "no restore is running"},
      {{{"cmd", "restore_resume"}}, "no restore is running"},
      {{{"cmd", "restore_cancel"}}, "no restore is running"},
      {{{"cmd", "restore"}, {"dest", "/d"}, {"seq", 9}}, "no snapshot 9"},
      {{{"cmd", "restore_file"}, {"dest", "/d"}, {"path", "/x"}, {"seq", 9}}, "no snapshot 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.request), (json::Value{{"error", c.error}}));
  EXPECT_EQ(status(), before);
  EXPECT_EQ(agent->file_restores.load(), 0u);
}

TEST_F(RestoreCommands, WaitedOnRestoreIsIdenticalAndStaysInTheStatus) {
  const fs::path out = dir / "out";
  json::Value reply = answer(restore_of(a, out, true));
  EXPECT_EQ(reply["error"], nullptr) << reply;
  EXPECT_EQ(reply["active"], false);
  EXPECT_EQ(reply["finished"], "2 files restored");
  EXPECT_EQ(reply["outcome"]["Done"]["files"], 2);
  EXPECT_EQ(reply["dest"], out.string());
  EXPECT_EQ(reply["path"], nullptr);
  EXPECT_EQ(reply["from"], nullptr);
  EXPECT_EQ(reply["bytes_done"], reply["bytes_total"]);
  EXPECT_GT(reply["bytes_total"].get<uint64_t>(), 70'000u);
  EXPECT_EQ(walk(out / (dir / "src/a").relative_path()), walk(dir / "src/a"));
  // The status still tells how it ended.
  EXPECT_EQ(answer({{"cmd", "restore_status"}}), reply);

  // One file, waited on by its command, never touching the status.
  json::Value file = answer({{"cmd", "restore_file"},
                             {"dest", (dir / "one").string()},
                             {"path", (dir / "src/b/one.txt").string()}});
  EXPECT_EQ(file, (json::Value{{"from", nullptr},
                               {"note", nullptr},
                               {"outcome",
                                {{"Done",
                                  {{"bytes", 8},
                                   {"files", 1},
                                   {"in_place", 0},
                                   {"in_place_bytes", 0},
                                   {"links", 0},
                                   {"links_in_place", 0},
                                   {"not_whole", 0},
                                   {"replaced", 0}}}}}}));
  std::ifstream restored(dir / "one" / "one.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "one of b");
  EXPECT_EQ(answer({{"cmd", "restore_status"}}), reply);
}

TEST_F(RestoreCommands, OneAtATimeWithRestoreFileBeside) {
  gate_a.close();
  json::Value first = answer(restore_of(a, dir / "out-a", false));
  EXPECT_EQ(first["active"], true) << first;
  EXPECT_EQ(first["bytes_done"], 0);
  gate_a.wait_reached();
  EXPECT_EQ(answer(restore_of(b, dir / "out-b", true)),
            (json::Value{{"error", "a restore is already running"}}));
  EXPECT_EQ(status().dest, (dir / "out-a").string());

  // A single file of the other snapshot runs beside it and is counted.
  gate_b.close();
  std::thread beside([&] {
    json::Value reply = answer({{"cmd", "restore_file"},
                                {"dest", (dir / "file").string()},
                                {"path", (dir / "src/b/deep/two.bin").string()},
                                {"seq", b.seq}});
    EXPECT_EQ(reply["outcome"]["Done"]["files"], 1) << reply;
  });
  gate_b.wait_reached();
  EXPECT_EQ(agent->file_restores.load(), 1u);
  gate_b.open();
  beside.join();
  EXPECT_EQ(agent->file_restores.load(), 0u);
  EXPECT_TRUE(status().active);
  EXPECT_EQ(status().dest, (dir / "out-a").string());

  gate_a.open();
  records::RestoreStatus done = ended();
  EXPECT_EQ(done.finished, "2 files restored");
  EXPECT_EQ(walk(dir / "out-a" / (dir / "src/a").relative_path()), walk(dir / "src/a"));
}

TEST_F(RestoreCommands, PauseResumeAndCancelAreTruthful) {
  gate_a.close();
  ASSERT_EQ(answer(restore_of(a, dir / "out", false))["active"], true);
  gate_a.wait_reached();
  std::shared_ptr<control::Control> control = agent->restore_control.copy();
  const json::Value ok = {{"ok", true}};

  EXPECT_EQ(answer({{"cmd", "restore_resume"}}), ok);  // not paused: still running
  EXPECT_EQ(control->state(), control::State::Running);
  EXPECT_EQ(answer({{"cmd", "restore_pause"}}), ok);
  EXPECT_EQ(control->state(), control::State::Paused);
  EXPECT_TRUE(status().paused);
  EXPECT_EQ(answer({{"cmd", "restore_resume"}}), ok);
  EXPECT_EQ(control->state(), control::State::Running);
  EXPECT_FALSE(status().paused);

  EXPECT_EQ(answer({{"cmd", "restore_cancel"}}), ok);
  EXPECT_EQ(control->state(), control::State::Stopped);
  // A pause while it ends is answered and noted; the restore still ends.
  EXPECT_EQ(answer({{"cmd", "restore_pause"}}), ok);
  EXPECT_EQ(control->state(), control::State::Stopped);
  EXPECT_TRUE(status().paused);
  gate_a.open();
  records::RestoreStatus done = ended();
  EXPECT_EQ(done.error, "stopped");
  EXPECT_FALSE(done.finished);
  EXPECT_EQ(answer({{"cmd", "restore_cancel"}}), (json::Value{{"error", "no restore is running"}}));
}

TEST_F(RestoreCommands, AWaitingAskerThatHangsUpStopsTheRestore) {
  gate_a.close();
  json::Value reply;
  std::thread asker([&] { reply = answer(restore_of(a, dir / "out", true)); });
  gate_a.wait_reached();
  hang_up();
  wait_stopped();
  gate_a.open();
  asker.join();
  EXPECT_EQ(reply["active"], false) << reply;
  EXPECT_EQ(reply["error"], "stopped") << reply;
  // Nothing half-written under a final name: what is there is whole.
  const fs::path top = dir / "out" / (dir / "src/a").relative_path();
  ASSERT_TRUE(fs::exists(top / "deep"));  // it had begun
  const auto original = walk(dir / "src/a");
  uint64_t whole = 0;
  for (const auto& [path, entry] : walk(top)) {
    if (entry.kind != 'f' || path.starts_with(".")) continue;
    if (path.find("/.") != std::string::npos) continue;  // the restore's temporaries
    EXPECT_EQ(entry.content, original.at(path).content) << path;
    ++whole;
  }
  // What it says it left is what is there.
  const json::Value& stopped = reply["stopped"];
  EXPECT_EQ(stopped["files"], 2) << reply;
  EXPECT_EQ(stopped["whole"], whole) << reply;
  EXPECT_EQ(stopped["partial_names"], ".<32 hex digits>.ferrolune") << reply;
  uint64_t partial = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
    if (!restore::is_leftover_name(entry.path().filename().string())) continue;
    ++partial;
    EXPECT_TRUE(entry.path().string().starts_with(stopped["partial_in"].get<std::string>() + "/"))
        << entry.path() << reply;
  }
  EXPECT_EQ(stopped["partial"], partial) << reply;
  EXPECT_EQ(answer({{"cmd", "restore_status"}}), reply);
}

TEST_F(RestoreCommands, AFileRestoreStopsWhenItsAskerHangsUp) {
  stopped_file_restore_says_what_it_left(file_restore_stopped_by([&] { hang_up(); }));
  EXPECT_EQ(agent->file_restores.load(), 0u);
}

TEST_F(RestoreCommands, AFileRestoreStopsWhenTheAgentStops) {
  stopped_file_restore_says_what_it_left(
      file_restore_stopped_by([&] { agent->backup_control->stop(); }));
  EXPECT_EQ(agent->file_restores.load(), 0u);
}

TEST_F(RestoreCommands, ABrokenRestoreThreadEndsTheRestoreAndSaysSo) {
  breaking = true;
  EXPECT_EQ(answer(restore_of(a, dir / "out", true)),
            (json::Value{{"error", "the restore stopped unexpectedly"}}));
  records::RestoreStatus after = status();
  EXPECT_FALSE(after.active);
  EXPECT_EQ(after.error, "the restore stopped unexpectedly");
  // The next restore isn't refused as if one still ran.
  breaking = false;
  EXPECT_EQ(answer(restore_of(a, dir / "out", true))["finished"], "2 files restored");
  // Nor a single file, whose thread breaking is its error.
  breaking = true;
  EXPECT_EQ(answer({{"cmd", "restore_file"},
                    {"dest", (dir / "f").string()},
                    {"path", (dir / "src/a/one.txt").string()},
                    {"seq", a.seq}}),
            (json::Value{{"error", "the restore stopped unexpectedly"}}));
}

// Whether the thread `tid` of this process sleeps (blocked on a lock).
bool sleeping(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat(std::istreambuf_iterator<char>(in), {});
  size_t end = stat.rfind(')');
  return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'S';
}

// While the slot's lock is held, a starting restore must not show as
// running: a cancel that found it running then would stop the control
// still in the slot and answer ok while this restore ran on. The start
// holds the status while it waits for the slot, so the status is either
// not running or not to be had, until the start is seen stuck there.
TEST_F(RestoreCommands, ARestoreIsNeverRunningBeforeItsControlIsInPlace) {
  std::thread starter;
  std::atomic<pid_t> starter_tid{0};
  bool seen_running_early = false;
  agent->restore_control.update([&](std::shared_ptr<control::Control>&) {
    starter = std::thread([&] {
      starter_tid = ::gettid();
      answer(restore_of(a, dir / "out", false));
    });
    for (;;) {
      const bool asleep = starter_tid.load() != 0 && sleeping(starter_tid.load());
      std::optional<bool> active =
          agent->restore.try_update([](records::RestoreStatus& s) { return s.active; });
      if (active && *active) {
        seen_running_early = true;
        break;
      }
      // The start sleeps and still holds the status: it waits for the slot
      // while it holds the status, as it must.
      if (asleep && !active.has_value()) break;
      std::this_thread::yield();
    }
  });
  starter.join();
  EXPECT_FALSE(seen_running_early);
  // Found running, a cancel reaches this restore's control.
  json::Value cancel = answer({{"cmd", "restore_cancel"}});
  if (cancel.contains("ok")) {
    EXPECT_EQ(made.copy()->state(), control::State::Stopped);
  }
  ended();
}

// A prune or a catch-up replaces the index under the work lock: the choice
// of a snapshot waits for it rather than reading an index half replaced.
TEST_F(RestoreCommands, TheChoiceWaitsWhileTheIndexIsBeingReplaced) {
  std::atomic<pid_t> asker_tid{0};
  std::atomic<bool> answered{false};
  std::thread asker;
  {
    std::unique_lock replacing(repo->work_lock());
    asker = std::thread([&] {
      asker_tid = ::gettid();
      answer(restore_of(a, dir / "out", false));
      answered = true;
    });
    while (!answered && !(asker_tid.load() != 0 && sleeping(asker_tid.load()))) {
      std::this_thread::yield();
    }
    EXPECT_FALSE(answered);
  }
  asker.join();
  EXPECT_EQ(ended().finished, "2 files restored");
}

// The agent's handle outlives what other processes save: the newest
// snapshot of this computer, saved through another handle since the agent
// last caught up, is the one restored, not passed over as needing data
// that is gone.
TEST_F(RestoreCommands, ASnapshotSavedSinceTheAgentLastCaughtUpIsTheNewest) {
  std::shared_ptr<repo::Repo> agents = repo;
  repo = repo::Repo::open_on(store, repo::testing::copy_of(keys), dir / "other",
                             agents->computer_id())
             .value();
  make_tree(dir / "src/c", "c");
  save({{dir / "src/c", (dir / "src/c").string()}}, {.segments = true}, agents->computer_id());
  repo = agents;

  json::Value reply = answer({{"cmd", "restore"}, {"dest", (dir / "out").string()}, {"wait", true}});
  EXPECT_EQ(reply["finished"], "2 files restored") << reply;
  EXPECT_EQ(reply["note"], nullptr) << reply;
  EXPECT_EQ(walk(dir / "out" / (dir / "src/c").relative_path()), walk(dir / "src/c"));
  json::Value file = answer({{"cmd", "restore_file"},
                             {"dest", (dir / "one").string()},
                             {"path", (dir / "src/c/one.txt").string()}});
  EXPECT_EQ(file["note"], nullptr) << file;
  EXPECT_EQ(file["outcome"]["Done"]["files"], 1) << file;
}

TEST(RestoreStatus, WhatARestoreLeavesBehind) {
  records::RestoreStatus s = restore_begun("/p", "/d", "bob", "a note");
  s.bytes_done = 5;
  EXPECT_TRUE(s.active);
  struct Case {
    Result<restore::Outcome> result;
    std::optional<std::string> finished;
    bool waiting;
    std::optional<std::string> error;
    size_t failed;
  };
  restore::Incomplete incomplete{1, {{"/d/x", "it went"}, {"/d/y", "no room"}}};
  const Case cases[] = {
      {restore::Outcome(restore::Done{3, 30, 0}), "3 files restored", false, std::nullopt, 0},
      {restore::Outcome(restore::Waiting{2, 5}), std::nullopt, true, std::nullopt, 0},
      {fail(Error::of(control::Stopped{})), std::nullopt, false, "stopped", 0},
      {fail(Error::of(incomplete).context("restoring")), std::nullopt, false, std::nullopt, 2},
  };
  restore::RestoreProgress progress;
  progress.bytes_done = 7;
  progress.bytes_total = 9;
  progress.files = 4;
  progress.files_whole = 1;
  progress.unfinished = {2, "/d/deep"};
  for (const Case& c : cases) {
    records::RestoreStatus over = s;
    restore_over(over, c.result, progress);
    // Only a stop tells what it left.
    if (c.error == "stopped") {
      EXPECT_EQ(over.stopped,
                (records::RestoreStopped{4, 1, 2, "/d/deep", ".<32 hex digits>.ferrolune"}));
    } else {
      EXPECT_FALSE(over.stopped);
    }
    EXPECT_FALSE(over.active);
    EXPECT_EQ(over.bytes_done, 7u);
    EXPECT_EQ(over.bytes_total, 9u);
    EXPECT_EQ(over.finished, c.finished);
    EXPECT_EQ(over.waiting, c.waiting);
    EXPECT_EQ(over.error.has_value(), !c.result.has_value());
    if (c.error) {
      EXPECT_EQ(over.error, c.error);
    }
    EXPECT_EQ(over.failed.size(), c.failed);
    EXPECT_EQ(over.outcome.has_value(), c.result.has_value());
    EXPECT_EQ(over.path, "/p");
    EXPECT_EQ(over.from, "bob");
  }
  records::RestoreStatus broke = s;
  restore_broke(broke);
  EXPECT_FALSE(broke.active);
  EXPECT_EQ(broke.error, "the restore stopped unexpectedly");
  records::RestoreStatus over = s;
  restore_over(over, restore::Outcome(restore::Done{1, 1, 0}), progress);
  restore_broke(over);  // ended already: left as it ended
  EXPECT_FALSE(over.error);
}

}  // namespace
}  // namespace ferrolune::daemon
