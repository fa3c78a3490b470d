// backup-now against a scripted agent: what it asks, and what it makes of
// each reply (the hold's note, the background sentence, an error), run as a
// throwaway user without a set-up of its own, so that only the agent's
// reply can decide.
#include <gtest/gtest.h>

#include "cli/commands/backup_now.h"
#include "core/json/json_writer.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/scripted_agent.h"

namespace ferrolune::testing {
namespace {

using Replies = Computer;

TEST_F(Replies, BackupNowAsksTheAgentAndSaysWhatItAnswered) {
  const std::string background =
      "Backing up in the background. `ferrolune status` shows progress.\n";
  const ReplyCase cases[] = {
      {{"backup-now"},
       R"({"hold":{"note":"Paused for 30 minutes, as you asked."},"ok":true})",
       R"({"cmd":"run","full":false})", 0, "Paused for 30 minutes, as you asked.\n", ""},
      {{"backup-now", "--full"}, R"({"hold":null,"ok":true})", R"({"cmd":"run","full":true})", 0,
       background, ""},
      {{"backup-now"}, R"({"hold":{"note":null},"ok":true})", R"({"cmd":"run","full":false})", 0,
       background, ""},
      // The refusal is JSON where the answer would have been, as well.
      {{"backup-now", "--json"}, R"({"error":"the backup is being moved to this Mac"})",
       R"({"cmd":"run","full":false})", 1, "{\"error\":\"the backup is being moved to this Mac\"}\n",
       "Error: the backup is being moved to this Mac\n"},
  };
  for (const ReplyCase& c : cases) expect_reply_case(*user_, c);
}

TEST_F(Replies, AnAgentThatHangsUpCountsAsNoneAndThePassRunsHere) {
  ScriptedAgent agent(*user_, [](const json::Value&) { return std::nullopt; });
  RunResult r = run_with_input(*user_, {"backup-now"}, "");
  // Without a set-up of its own the pass here can't start: the failure is
  // that, never the background sentence.
  EXPECT_EQ(agent.requests_of("run").size(), 1u);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
}

TEST_F(Replies, PendingWordsRefuseBeforeTheAgentIsAsked) {
  init_with_words_pending(home() / "b");
  if (HasFatalFailure()) return;

  ScriptedAgent agent(*user_, [](const json::Value&) { return R"({"hold":null,"ok":true})"; });
  RunResult r = run_with_input(*user_, {"backup-now"}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: " + std::string(main::kWordsFirst) + "\n");
  EXPECT_TRUE(agent.requests().empty());
}

}  // namespace
}  // namespace ferrolune::testing
