// check and prune against a scripted agent, as a throwaway user: the
// requests, what each reply prints, error replies, and the waiting notice
// while the agent holds the request back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/console/wait_notice.h"
#include "core/json/json_writer.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/scripted_agent.h"

namespace ferrolune::testing {
namespace {

using namespace std::chrono_literals;

using UpkeepReplies = Computer;

TEST_F(UpkeepReplies, CheckAndPruneSayWhatTheAgentFound) {
  // Sound means every problem count is zero and the corrupt list is empty. The 3 in packs_total
  // isn't part of the expected text, which gives only the 1 pack read.
  const std::string sound =
      R"({"snapshots":2,"blobs_referenced":40,"missing_blobs":0,"packs_total":3,)"
      R"("packs_missing":0,"packs_read":1,"blobs_verified":12,"corrupt":[]})";
  // One problem of each kind, so that each has its own figure in the "Problems:" line; the corrupt
  // entry is also listed by name below it.
  const std::string broken =
      R"({"snapshots":2,"blobs_referenced":40,"missing_blobs":1,"packs_total":3,)"
      R"("packs_missing":1,"packs_read":1,"blobs_verified":12,"corrupt":["pack 7 entry 2"]})";
  // Problems found by a check end with status 1 but are still printed as a result, while an error
  // reply leaves the output empty. Without --sample the request must carry 0.05. A count that
  // comes as a string has to end as an error too. Sizes are decimal: 5000000 bytes read as 5 MB,
  // and the cold storage line appears only in the case whose reply has those fields.
  const ReplyCase cases[] = {
      {{"check"}, sound, R"({"cmd":"check","sample":0.05})", 0,
       "2 snapshots, 40 pieces referenced, 1 pack read, 12 pieces decrypted and verified.\n"
       "Everything checks out.\n",
       ""},
      {{"check", "--sample", "0"}, broken, R"({"cmd":"check","sample":0.0})", 1,
       "2 snapshots, 40 pieces referenced, 1 pack read, 12 pieces decrypted and verified.\n"
       "Problems: 1 missing, 1 pack gone, 1 corrupt.\n  pack 7 entry 2\n",
       ""},
      {{"check", "--sample", "1"}, R"({"error":"another check is running"})",
       R"({"cmd":"check","sample":1.0})", 1, "", "Error: another check is running\n"},
      {{"check"}, R"({"snapshots":"two"})", R"({"cmd":"check","sample":0.05})", 1, "", "Error: "},
      {{"prune"},
       R"({"snapshots_removed":3,"packs_deleted":2,"packs_rewritten":1,"stored_bytes_freed":)"
       R"(5000000})",
       R"({"cmd":"prune"})", 0, "Removed 3 snapshots and 2 packs, rewrote 1, freed 5 MB.\n", ""},
      {{"prune"},
       R"({"snapshots_removed":0,"packs_deleted":0,"packs_rewritten":0,"stored_bytes_freed":0,)"
       R"("packs_moved_cold":4,"stored_bytes_to_cold":2000000000,"more_for_cold":true})",
       R"({"cmd":"prune"})", 0,
       "Removed 0 snapshots and 0 packs, rewrote 0, freed 0 KB.\n"
       "Moved 2 GB to cold storage, with more to go next time.\n",
       ""},
      {{"prune"}, R"({"error":"storage shows less than this Mac has seen"})", R"({"cmd":"prune"})",
       1, "", "Error: storage shows less than this Mac has seen\n"},
  };
  for (const ReplyCase& c : cases) expect_reply_case(*user_, c);
}

TEST_F(UpkeepReplies, TheNoticeSaysWhyTheCheckWaits) {
  // The agent is paused at first, then busy with other work, and answers
  // the check only once it has been asked about its status a few times.
  std::atomic<int> asked{0};
  // The check's reply is held back until status requests have been counted, so the two must be
  // answered at the same time; that is why the counter is atomic.
  ScriptedAgent agent(*user_, [&](const json::Value& request) -> std::optional<std::string> {
    if (request.value("cmd", "") == "status") {
      // With five polls, numbers 1 and 2 say paused and 3 to 5 say running.
      int n = ++asked;
      if (n <= 2) return R"({"queued":true,"state":"paused"})";
      return R"({"queued":true,"state":"running"})";
    }
    // The time limit lets a front end that stops polling fail the count below instead of hanging
    // the test.
    auto give_up = std::chrono::steady_clock::now() + 30s;
    while (asked < 5 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
    }
    return R"({"snapshots":0,"blobs_referenced":0,"missing_blobs":0,"packs_total":0,)"
           R"("packs_missing":0,"packs_read":0,"blobs_verified":0,"corrupt":[]})";
  });
  RunResult r = run_with_input(*user_, {"check"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(asked.load(), 5);
  // An exact match, so each notice may appear just once although its state was reported several
  // times. These replies give no end of the pause, so the notice names none.
  EXPECT_EQ(r.err,
            "Waiting while Ferrolune is paused. `ferrolune resume` ends the pause and lets this "
            "run now.\n" +
                std::string(main::kWaitingQueued) + "\n");
  EXPECT_NE(r.out.find("Everything checks out.\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ferrolune::testing
