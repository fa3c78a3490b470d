// Long work at a terminal, as a throwaway user whose backup lies in s3rver
// behind a gate that holds the requests for packs: while `restore`, `check`
// or `prune` is held part way (done here or by the agent), a line on
// standard error says how far it has got, and it is cleared before the
// summary; with standard error not a terminal nothing of it is written.
// `status` shows a pass's bytes moving while a large file is read.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>

#include "core/select/leftover.h"
#include "tests/e2e/gated_s3.h"
#include "tests/e2e/signed_app.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPacks = "/backups/packs/hot/";

class LongWork : public GatedS3 {
 protected:
  // A pass here, with `files` new files of 8 MB in the big folder in place
  // of what it held, so that each pass's data is its own.
  void back_up_anew(int files, uint32_t seed) {
    fs::remove_all(big());
    fs::create_directories(big());
    for (int i = 0; i < files; ++i) {
      written(big() / ("part" + std::to_string(i)), 8'000'000, seed + static_cast<uint32_t>(i));
    }
    RunResult r = run_with_input(*user_, {"backup-now"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Runs `args` at a terminal while the gate holds `method` requests for
  // packs, until `line` shows; then lets them through. The screen, once
  // the command has ended with status 0.
  std::string held_at_terminal(const std::vector<std::string>& args, const std::string& method,
                               const std::string& line) {
    gate_->hold(method, std::string(kPacks));
    Terminal t(*user_, args);
    const bool held = gate_->wait_until_held();
    const bool shown = held && t.wait_for(line);
    gate_->let_through();
    const int status = t.finish();
    EXPECT_TRUE(held) << t.screen();
    EXPECT_TRUE(shown) << t.screen();
    EXPECT_EQ(status, 0) << t.screen();
    return t.screen();
  }

  // Runs `run` on a thread of its own while the gate holds `method`
  // requests for packs long enough for a few ticks of a progress line.
  RunResult held_elsewhere(const std::string& method, const std::function<RunResult()>& run) {
    gate_->hold(method, std::string(kPacks));
    RunResult result;
    std::thread command([&] { result = run(); });
    EXPECT_TRUE(gate_->wait_until_held());
    // Nothing to wait for here but the ticks a progress line would take.
    std::this_thread::sleep_for(1500ms);
    gate_->let_through();
    command.join();
    return result;
  }
};

TEST_F(LongWork, ARestoreShowsHowFarItHasGotThenClearsTheLine) {
  back_up_anew(4, 11);
  const std::regex progress(R"(\r\d+ of \d+ files, [0-9.]+ [KMGT]?B of [0-9.]+ [KMGT]?B)");
  struct Case {
    std::string name;
    bool agent;
    bool everything;  // else the big folder alone
  };
  const Case cases[] = {
      {"here-everything", false, true},
      {"here-folder", false, false},
      {"agent-everything", true, true},
      {"agent-folder", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.agent && !agent_) start_agent();
    const fs::path dest = home() / ("Out-" + c.name);
    std::vector<std::string> args{"restore"};
    if (!c.everything) args.push_back(big().string());
    args.insert(args.end(), {"--to", dest.string()});
    const std::string screen = held_at_terminal(args, "GET", " files, ");
    EXPECT_TRUE(std::regex_search(screen, progress)) << screen;
    if (!c.everything) {
      EXPECT_NE(screen.find("\r0 of 4 files, 0 KB of 32 MB"), std::string::npos) << screen;
    }
    const std::optional<std::string> after = after_clearing(screen);
    ASSERT_TRUE(after) << screen;
    EXPECT_TRUE(after->starts_with("Restored ")) << screen;
    EXPECT_FALSE(std::regex_search(*after, progress)) << screen;
  }
}

// Check and prune, here and through the agent. Each prune has a snapshot
// to remove whatever the hour: of three passes in a row at least two fall
// in one hour, and every pass's data is its own, so the packs of the one
// removed are deleted whole.
TEST_F(LongWork, ACheckAndAPruneShowHowFarTheyHaveGotThenClearTheLine) {
  const std::regex progress(R"(\r\d+ of \d+ packs?, [0-9.]+ [KMGT]?B of [0-9.]+ [KMGT]?B)");
  auto expect_line_then = [&](const std::string& screen, std::string_view summary) {
    EXPECT_TRUE(std::regex_search(screen, progress)) << screen;
    const std::optional<std::string> after = after_clearing(screen);
    ASSERT_TRUE(after) << screen;
    EXPECT_NE(after->find(summary), std::string::npos) << screen;
    EXPECT_FALSE(std::regex_search(*after, progress)) << screen;
  };
  for (bool agent : {false, true}) {
    SCOPED_TRACE(agent ? "through the agent" : "here");
    for (uint32_t seed : {100u, 200u, 300u}) back_up_anew(2, seed + (agent ? 1000u : 0u));
    if (agent) start_agent();
    expect_line_then(held_at_terminal({"check", "--sample", "1"}, "GET", " packs, "),
                     "Everything checks out.");
    expect_line_then(held_at_terminal({"prune"}, "DELETE", " packs, "), "Removed ");
  }
}

// Ctrl-C while a check or a prune is held part way, or a reclaim or a
// `why` waits on storage: the command says it stopped and ends with 130,
// whether the work ran here or the agent ran it, as a restore and
// backup-now do.
TEST_F(LongWork, CtrlCStopsALongCommandWithAWord) {
  struct Case {
    std::string name;
    bool agent;
    std::vector<std::string> args;
    std::string method;
    std::string_view prefix = kPacks;
  };
  // Listings of the bucket: a reclaim asks whether storage answers, and a
  // `why` lists the snapshots to see what the newest holds.
  constexpr std::string_view kListings = "/backups?";
  const std::string file = (big() / "part0").string();
  const Case cases[] = {
      {"reclaim here", false, {"reclaim"}, "GET", kListings},
      {"why here", false, {"why", file}, "GET", kListings},
      {"check here", false, {"check", "--sample", "1"}, "GET"},
      {"reclaim through the agent", true, {"reclaim"}, "GET", kListings},
      {"why through the agent", true, {"why", file}, "GET", kListings},
      {"check through the agent", true, {"check", "--sample", "1"}, "GET"},
      {"prune through the agent", true, {"prune"}, "DELETE"},
  };
  for (uint32_t seed : {800u, 900u, 1000u}) back_up_anew(2, seed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.agent && !agent_) start_agent();
    gate_->hold(c.method, std::string(c.prefix));
    Terminal t(*user_, c.args);
    // The request held may be the agent's own (its first pass can come
    // after its status says idle), so the command is waited for as well.
    ASSERT_TRUE(gate_->wait_until_held()) << t.screen();
    ASSERT_TRUE(t.blocks(SIGINT)) << t.screen();
    t.type("\x03");
    gate_->let_through();
    EXPECT_EQ(t.finish(), 130) << t.screen();
    EXPECT_TRUE(t.screen().ends_with("Error: stopped\r\n")) << t.screen();
  }
}

// The hidden files a restore had begun below `dest`.
std::vector<fs::path> begun_below(const fs::path& dest) {
  std::vector<fs::path> begun;
  if (!fs::exists(dest)) return begun;
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    if (restore::is_leftover_name(entry.path().filename().string())) begun.push_back(entry.path());
  }
  return begun;
}

// A stop while storage sends nothing at all: the command ends with its
// stopped words and 128 + the signal while its request still waits at the
// gate, whether the work ran here or the agent ran it. The agent's status
// stops saying it verifies a check whose asker went, with storage still
// silent. It answers a stopped restore only once it is over, so that one is
// over before storage answers again and writes nothing after; what it had
// begun is named in what the command said, and the same restore run again
// finishes it.
TEST_F(LongWork, AStopEndsALongCommandWhileStorageSendsNothing) {
  struct Case {
    std::string name;
    bool agent;
    std::vector<std::string> args;
    std::string method;
    std::string_view prefix = kPacks;
    int signal = SIGINT;
  };
  // The listings of the bucket: the agent's restore brings its index up to
  // date with storage before it chooses what to restore.
  constexpr std::string_view kListings = "/backups?";
  const fs::path here = home() / "Out-here", there = home() / "Out-agent";
  const std::vector<std::string> to_here{"restore", big().string(), "--to", here.string()};
  const std::vector<std::string> to_there{"restore", big().string(), "--to", there.string()};
  const Case cases[] = {
      {"check here", false, {"check", "--sample", "1"}, "GET"},
      {"restore here", false, to_here, "GET"},
      {"backup-now here", false, {"backup-now"}, "PUT"},
      {"prune here", false, {"prune"}, "DELETE", kPacks, SIGTERM},
      {"check through the agent", true, {"check", "--sample", "1"}, "GET"},
      {"restore through the agent, choosing", true, to_there, "GET", kListings},
      {"restore through the agent", true, to_there, "GET"},
  };
  for (uint32_t seed : {1100u, 1200u, 1300u}) back_up_anew(2, seed);
  written(big() / "new", 8'000'000, 1400);  // for the backup to upload
  bool paused = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A restore stopped before it has chosen has nothing to tell of.
    const bool restore = c.args.front() == "restore" && c.prefix == kPacks;
    if (c.agent && !agent_) start_agent();
    if (c.agent && c.args.front() == "restore" && !paused) {
      // No pass of the agent's own asks storage meanwhile (a check waits
      // while backups are paused, so it went first).
      RunResult pause = run_with_input(*user_, {"pause"}, "");
      ASSERT_EQ(pause.status, 0) << pause.err;
      paused = true;
    }
    gate_->hold(c.method, std::string(c.prefix));
    Terminal t(*user_, c.args);
    ASSERT_TRUE(gate_->wait_until_held()) << t.screen();
    ASSERT_TRUE(t.blocks(c.signal)) << t.screen();
    c.signal == SIGINT ? t.type("\x03") : (void)::kill(t.pid(), c.signal);
    // Generous bounds: storage answers only once the test lets it.
    const bool ended = t.wait_for(restore ? "Stopped " : "Error: stopped\r\n", 60s);
    const bool left_be = !c.agent || status_until([](const json::Value& s) {
      return s.value("state", "") != "verifying";
    }, 60s);
    gate_->let_through();
    EXPECT_TRUE(left_be) << status().value_or(json::Value());
    EXPECT_TRUE(ended) << t.screen();
    EXPECT_EQ(t.finish(), 128 + c.signal) << t.screen();
    if (!restore) {
      EXPECT_TRUE(t.screen().ends_with("Error: stopped\r\n")) << t.screen();
      continue;
    }
    EXPECT_EQ(t.screen().find("Error"), std::string::npos) << t.screen();
    const fs::path dest = c.args[3];
    if (!begun_below(dest).empty()) {
      EXPECT_NE(t.screen().find("it had begun wait"), std::string::npos) << t.screen();
    }
    Terminal again(*user_, c.args);
    EXPECT_EQ(again.finish(), 0) << again.screen();
    EXPECT_TRUE(begun_below(dest).empty()) << again.screen();
  }
  // Nothing of the backup was lost to the stops: every pack reads whole.
  RunResult resumed = run_with_input(*user_, {"resume"}, "");
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  Terminal check(*user_, {"check", "--sample", "1"});
  EXPECT_EQ(check.finish(), 0) << check.screen();
  EXPECT_NE(check.screen().find("Everything checks out."), std::string::npos) << check.screen();
}

// Output for a program, or a person who sent it to a file: no progress
// line, however long the work takes.
TEST_F(LongWork, NothingOfTheLineWhenStandardErrorIsNoTerminal) {
  back_up_anew(2, 500);
  back_up_anew(2, 600);
  back_up_anew(2, 700);
  SignedApp app(*user_);
  struct Case {
    std::string name;
    std::string method;
    std::function<RunResult()> run;
  };
  const Case cases[] = {
      {"restore", "GET",
       [&] { return app.run({"restore", big().string(), "--to", (home() / "Out").string()}); }},
      {"check", "GET", [&] { return run_with_input(*user_, {"check", "--sample", "1"}, ""); }},
      {"prune", "DELETE", [&] { return run_with_input(*user_, {"prune"}, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = held_elsewhere(c.method, c.run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" of "), std::string::npos) << r.err;
  }
}

// A pass held in the middle of a file too large to be read before its
// packs go out: `status` counts the bytes read of it so far.
TEST_F(LongWork, StatusCountsAFileAsItIsRead) {
  start_agent();
  fs::create_directories(big());
  written(big() / "film.mov", 200'000'000, 42);
  gate_->hold("PUT", std::string(kPacks));
  std::string screen;
  ASSERT_EQ(at_terminal({"backup-now"}, &screen), 0) << screen;
  ASSERT_TRUE(gate_->wait_until_held()) << log();
  // Well into the file, as the pass's own count of bytes read says.
  ASSERT_TRUE(status_until([](const json::Value& s) {
    const json::Value run = s.value("run", json::Value());
    return run.is_object() && run.value("bytes_read", uint64_t{0}) >= 24'000'000;
  })) << *status();
  ASSERT_EQ(at_terminal({"status"}, &screen), 0) << screen;
  std::smatch so_far;
  ASSERT_TRUE(std::regex_search(screen, so_far, std::regex(R"(So far \d+ files?, (\d+) MB\.)")))
      << screen;
  EXPECT_GE(std::stoul(so_far[1].str()), 24u) << screen;
  gate_->let_through();
  EXPECT_TRUE(saved_past(1, 300s)) << log();
}

}  // namespace
}  // namespace ferrolune::testing
