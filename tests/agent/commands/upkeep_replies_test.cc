// The replies of the upkeep, report and browse commands as the agent writes
// them, pinned by their shape: every key in the order written, a number as
// "u" (not negative), "i" (negative) or "f", a text as "s", true, false and null
// as themselves, a list by its first item. What a front end or the app reads
// rests on these shapes, whatever record the agent builds them from.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "agent/shared/agent_notes.h"
#include "core/json/json_writer.h"
#include "tests/agent/commands/socket_agent.h"

namespace ferrolune::daemon {
namespace {

std::string shape(const json::Value& v) {
  if (v.is_object()) {
    std::string out = "{";
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (out.size() > 1) out += ",";
      out += "\"" + it.key() + "\":" + shape(it.value());
    }
    return out + "}";
  }
  if (v.is_array()) return v.empty() ? "[]" : "[" + shape(v[0]) + "]";
  if (v.is_string()) return "s";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "null";
  // As the wire shows it: a signed value that isn't negative reads as unsigned.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) return "u";
  if (v.is_number_integer()) return "i";
  return "f";
}

class UpkeepReplies : public testing::SocketAgent {
 protected:
  void SetUp() override {
    SocketAgent::SetUp();
    std::ofstream(home / "Documents/a.txt") << "kept";
    pass();
  }
  std::string shape_of(const char* line) const {
    return shape(dispatcher->answer(line, false, -1));
  }
};

TEST_F(UpkeepReplies, EachCommandWritesItsShape) {
  const std::string docs = (home / "Documents").string();
  const std::string kept = "{\"cmd\":\"saved\",\"path\":\"" + docs + "/a.txt\"}";
  const std::string absent = "{\"cmd\":\"saved\",\"path\":\"" + docs + "/b.txt\"}";
  const std::string ls = "{\"cmd\":\"ls\",\"path\":\"" + docs + "\",\"seq\":null,\"snapshot\":null}";
  const std::string report_to = "{\"cmd\":\"doctor\",\"dest\":\"" + dir.path().string() + "\"}";
  const std::string footprint =
      R"({"items":[{"bytes":u,"name":s,"reclaimable":false,"what":s}],"reclaimable_bytes":u,"total_bytes":u})";
  struct Case {
    std::string line;
    std::string shape;
  };
  const Case cases[] = {
      {R"({"cmd":"run"})", R"({"hold":null,"ok":true})"},
      {R"({"cmd":"run","full":"yes"})", R"({"hold":null,"ok":true})"},
      {R"({"cmd":"trust"})", R"({"error":s})"},  // storage shows all it did
      {R"({"cmd":"footprint"})", footprint},
      {R"({"cmd":"reclaim"})",
       R"({"freed_bytes":u,"items":[{"bytes":u,"name":s,"reclaimable":false,"what":s}],"reclaimable_bytes":u,"total_bytes":u})"},
      {R"({"cmd":"billing"})", R"({"error":s})"},
      {R"({"cmd":"uninstall_plan"})",
       R"({"removes":[{"path":s,"what":s}],"stays":[s],"word":s})"},
      {R"({"cmd":"skipped"})",
       R"({"excluded":[],"groups":[],"included":[],"large":[],"marked":[],"rules_off":[]})"},
      {R"({"cmd":"doctor"})",
       R"({"checks":[{"name":s,"note":s,"ok":true}],"note":s,"path":null,"report":s})"},
      {report_to, R"({"checks":[{"name":s,"note":s,"ok":true}],"note":s,"path":s})"},
      {kept, R"({"found":true,"mtime_ns":u,"seq":u})"},
      {absent, R"({"found":false,"seq":u})"},
      {R"({"cmd":"saved"})", R"({"error":s})"},
      {ls, R"({"entries":[{"dir":false,"mtime_ns":u,"name":s,"size":u}],"path":s,"roots":[s],"seq":u})"},
      {R"({"cmd":"prune"})",
       R"({"more_for_cold":false,"packs_deleted":u,"packs_moved_cold":u,"packs_rewritten":u,"snapshots_removed":u,"stored_bytes_freed":u,"stored_bytes_to_cold":u})"},
      {R"({"cmd":"check","sample":1})",
       R"({"blobs_referenced":u,"blobs_verified":u,"cold_pending":false,"cold_read":u,"corrupt":[],"finished":true,"missing_blobs":u,"ok":true,"packs_missing":u,"packs_read":u,"packs_total":u,"rolled_back":null,"snapshots":u,"unreadable":[],"vanished":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(shape_of(c.line.c_str()), c.shape) << c.line;
}

// A run while something holds backups, and a skipped reply whose lists hold
// something: the shapes of the hold and of each list's items.
TEST_F(UpkeepReplies, HeldRunAndSkippedListsWriteTheirShapes) {
  EXPECT_EQ(shape_of(R"({"cmd":"pause","minutes":30})").substr(0, 1), "{");
  EXPECT_EQ(shape_of(R"({"cmd":"run"})"), R"({"hold":{"note":s,"reason":s,"until":u},"ok":true})");
  state->settings_hold = true;
  EXPECT_EQ(shape_of(R"({"cmd":"resume"})").substr(0, 1), "{");
  EXPECT_EQ(shape_of(R"({"cmd":"run"})"),
            R"({"hold":{"note":s,"reason":s,"until":null},"ok":true})");

  excludes::SkipGroup group{"build output", 1, 2, 3, {{"/m", 4}}, {{"/big", 3}}, {"/k"}, {}};
  write_skip_groups(state->repo->keys(), state->state_folder(), {group});
  state->large_waiting.set({{"/big.iso", 5}});
  state->marked_waiting.set({{"/marked", "a mark"}});
  EXPECT_EQ(json::write_compact(dispatcher->answer(R"({"cmd":"skipped"})", false)),
            R"({"excluded":[],"groups":[{"bytes":3,"can_turn_off":true,"files":2,"folders":1,)"
            R"("largest":[["/big",3]],"models":[["/m",4]],"reason":"build output"}],"included":[],)"
            R"("large":[{"bytes":5,"path":"/big.iso"}],"marked":[{"path":"/marked","why":"a mark"}],)"
            R"("rules_off":[]})");
}

// A check that fails answers in the report's place with what failed.
TEST_F(UpkeepReplies, ACheckThatFailsWritesItsFailureShape) {
  std::filesystem::rename(dir / "store", dir / "away");
  const json::Value reply = dispatcher->answer(R"({"cmd":"check","sample":1})", false, -1);
  std::filesystem::rename(dir / "away", dir / "store");
  EXPECT_EQ(shape(reply), R"({"error":s,"finished":false,"ok":false})") << reply;
}

// `conditions` answers with the status reply whether or not its keys read.
TEST_F(UpkeepReplies, ConditionsAnswerWithTheStatus) {
  const std::string status = json::write_compact(dispatcher->answer(R"({"cmd":"status"})", false));
  for (const char* line : {R"({"cmd":"conditions","on_battery":false})",
                           R"({"cmd":"conditions","on_battery":1})"}) {
    EXPECT_EQ(json::write_compact(dispatcher->answer(line, false)), status) << line;
  }
}

}  // namespace
}  // namespace ferrolune::daemon
