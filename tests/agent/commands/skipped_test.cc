// The `skipped` reply through the dispatch table: the stored groups less
// the rules turned off and the large files waiting for an OK, with the
// person's choices and the waiting lists beside them; settings that don't
// load hide nothing and show no choices.
#include "agent/commands/skipped.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/commands/agent_commands.h"
#include "agent/commands/reply.h"
#include "agent/shared/agent_notes.h"
#include "core/json/json_writer.h"
#include "core/select/excludes.h"
#include "core/state/save.h"
#include "core/state/state_folder.h"
#include "tests/agent/state/agent_fixture.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

// Puts made-up skip groups in the state folder, choices in the settings file and waiting lists
// straight into the agent's state, then checks the one reply that draws on all three. Requests go
// through the dispatch table with no socket between. The groups share their folder and file
// counts, and the checks tell them apart by reason alone.
excludes::SkipGroup group(std::string_view reason, uint64_t bytes) {
  excludes::SkipGroup g;
  g.reason = std::string(reason);
  g.folders = 1;
  g.files = 2;
  g.bytes = bytes;
  return g;
}

class SkippedCommand : public testing::AgentFixture {
 protected:
  SkippedCommand() { route_agent_commands(dispatcher_, state); }
  json::Value answer() {
    std::string line = reply_line(json::Value{{"cmd", "skipped"}});
    // The character that ends the line on a socket is cut off, since the dispatcher takes the bare
    // request.
    return dispatcher_.answer(line.substr(0, line.size() - 1), false);
  }
  std::string reasons_shown() {
    std::string out;
    // Held in a local because the loop walks a reference into it; a temporary reply could be gone
    // before the first group is read.
    const json::Value reply = answer();
    for (const json::Value& g : reply["groups"]) {
      out += g["reason"].get<std::string>() + (g["can_turn_off"].get<bool>() ? "+ " : "- ");
    }
    return out;
  }
  Dispatcher dispatcher_;
};

TEST_F(SkippedCommand, GroupsLessRulesTurnedOffAndLargeFilesWithTheChoicesBeside) {
  json::Value nothing = answer();
  // Compared as whole text, so a list with nothing in it must still be there as `[]`, and a field
  // added to the reply fails here.
  EXPECT_EQ(json::write_compact(nothing),
            R"({"excluded":[],"groups":[],"included":[],"large":[],"marked":[],"rules_off":[]})");

  write_skip_groups(repo->keys(), state->state_folder(),
                    {group(excludes::kTooLarge, 900), group("build output", 800),
                     group(excludes::kYouExcluded, 700), group("a cache", 600)});
  config::Config c;
  c.store = config::LocalStore{dir / "store"};
  c.sources = {dir / "home"};
  c.rules_off = {"build output"};
  c.included = {dir / "home/keep"};
  c.excluded = {dir / "home/scratch"};
  ASSERT_TRUE(config::save(c, state->home));
  state->large_waiting.set({{"/home/p/disk.img", 200'000'000'000}});
  state->marked_waiting.set({{"/home/p/site", "a site generator's output"}});

  // Of the four stored, 900 goes as too large and 800 as a rule turned off, leaving 700 and 600 in
  // stored order. The minus marks a group that can't be turned off.
  EXPECT_EQ(reasons_shown(), "you excluded this- a cache+ ");
  const json::Value reply = answer();
  EXPECT_EQ(json::write_compact(reply["rules_off"]), R"(["build output"])");
  EXPECT_EQ(reply["included"], json::Value::array({(dir / "home/keep").string()}));
  EXPECT_EQ(reply["excluded"], json::Value::array({(dir / "home/scratch").string()}));
  EXPECT_EQ(json::write_compact(reply["large"]),
            R"([{"bytes":200000000000,"path":"/home/p/disk.img"}])");
  EXPECT_EQ(json::write_compact(reply["marked"]),
            R"([{"path":"/home/p/site","why":"a site generator's output"}])");

  // Settings that don't load turn nothing off.
  std::ofstream(config::config_path(state->home).value()) << "{";
  // "build output" is back because its rule was off only in the settings; the too-large group
  // stays hidden without them.
  EXPECT_EQ(reasons_shown(), "build output+ you excluded this- a cache+ ");
  EXPECT_EQ(answer()["rules_off"], json::Value::array());
}

}  // namespace
}  // namespace ferrolune::daemon
