// snapshots and restore against a scripted agent, at a terminal as a
// throwaway user: the requests they send, and what they print for each
// reply, an error reply ending the command with status 1 and its text.
#include <gtest/gtest.h>

#include "cli/commands/restore.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/scripted_agent.h"

namespace ferrolune::testing {
namespace {

// Text as a terminal shows it.
std::string on_screen(std::string text) {
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
    text.replace(at, 1, "\r\n");
  }
  return text;
}

class BrowseReplies : public Computer {
 protected:
  // Runs `args` at a terminal against an agent that gives `reply`; the exit
  // status, with the screen and the one request made besides status ones.
  int run(const std::vector<std::string>& args, const std::string& reply, std::string* screen,
          std::string* request) {
    ScriptedAgent agent(*user_, [&](const json::Value&) { return reply; });
    Terminal t(*user_, args);
    int status = t.finish();
    *screen = t.screen();
    std::vector<std::string> asked = agent.asked();
    *request = asked.size() == 1 ? asked[0] : std::to_string(asked.size());
    return status;
  }
};

TEST_F(BrowseReplies, Snapshots) {
  const std::vector<repo::Snapshot> three = {
      saved(1, "aaaaaaaa11111111aaaaaaaa11111111", "studio", 1),
      saved(2, "bbbbbbbb22222222bbbbbbbb22222222", "studio", 3),
      saved(2, "cccccccc33333333cccccccc33333333", "laptop", 3),
  };
  // As the agent writes them: the keys of every object in byte order.
  const std::string records = json::write_compact(*json::serialize_value(three));
  struct Case {
    std::vector<std::string> args;
    std::string reply;
    int status;
    std::string said;  // only its beginning for "Error: "
  };
  const Case cases[] = {
      // An agent that doesn't say which are this computer's: the shared
      // number's computers are named.
      {{"snapshots"}, R"({"records":)" + records + "}", 0,
       "2/cccccccc  just now             2.5 GB  3 files  from laptop\n"
       "2/bbbbbbbb  just now             2.5 GB  3 files  from studio\n"
       "     1  just now             2.5 GB  1 file\n"},
      // One that does: every other computer's snapshot is named, and no
      // snapshot of this one.
      {{"snapshots"},
       R"({"own":[")" + three[0].id + R"(",")" + three[1].id + R"("],"records":)" + records + "}",
       0,
       "2/cccccccc  just now             2.5 GB  3 files  from laptop\n"
       "2/bbbbbbbb  just now             2.5 GB  3 files\n"
       "     1  just now             2.5 GB  1 file\n"},
      // For the app, the records keep their own order of keys.
      {{"snapshots", "--json"}, R"({"records":)" + records + "}", 0,
       *json::serialize_json(three) + "\n"},
      {{"snapshots"}, R"({"records":[]})", 0,
       "No snapshots yet. The first is made when a backup finishes.\n"},
      {{"snapshots", "--json"}, R"({"records":[]})", 0, "[]\n"},
      {{"snapshots"}, R"({"error":"storage is out of reach"})", 1,
       "Error: storage is out of reach\n"},
      {{"snapshots"}, R"({"records":5})", 1, "Error: "},
      {{"snapshots"}, R"({"ok":true})", 1, "Error: "},
      {{"snapshots"}, R"({"records":[{"seq":"one"}]})", 1, "Error: "},
  };
  for (const Case& c : cases) {
    std::string screen, request;
    EXPECT_EQ(run(c.args, c.reply, &screen, &request), c.status) << c.reply << "\n" << screen;
    EXPECT_EQ(request, R"({"cmd":"snapshots"})");
    if (c.said == "Error: ") {
      EXPECT_EQ(screen.rfind(c.said, 0), 0u) << screen;
    } else {
      EXPECT_EQ(screen, on_screen(c.said)) << c.reply;
    }
  }
}

TEST_F(BrowseReplies, Restore) {
  const std::string home_dir = home().string();
  struct Case {
    std::vector<std::string> args;
    std::string reply;
    std::string request;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {{"restore", "/Users/ann/letter.txt", "--to", "back"},
       R"({"outcome":{"Done":{"files":1,"bytes":20,"not_whole":0}}})",
       R"({"cmd":"restore_file","dest":")" + home_dir +
           R"(/back","path":"/Users/ann/letter.txt","seq":null,"snapshot":null,"wait":true})",
       0, "Restored 1 file, 0 KB.\n"},
      {{"restore", "--to", "/tmp/out", "--at", "3/abcd"},
       R"({"from":"studio","note":"The newest backup is missing data.",)"
       R"("outcome":{"Done":{"files":3,"bytes":2000000,"not_whole":2}}})",
       R"({"cmd":"restore","dest":"/tmp/out","path":null,"seq":3,"snapshot":"abcd","wait":true})",
       0,
       "This computer has no backups of its own, so this is the latest from studio.\n"
       "The newest backup is missing data.\n"
       "Restored 3 files, 2 MB.\n"
       "2 of them kept changing while they were backed up, so may hold two moments at once. "
       "Open them to check.\n"},
      // The agent names them; the reply of an older one above didn't.
      {{"restore", "--to", "/tmp/out", "--at", "3/abcd"},
       R"({"outcome":{"Done":{"files":3,"bytes":2000000,"not_whole":2,)"
       R"("not_whole_paths":["/tmp/out/a.db","/tmp/out/b.log"]}}})",
       R"({"cmd":"restore","dest":"/tmp/out","path":null,"seq":3,"snapshot":"abcd","wait":true})",
       0,
       "Restored 3 files, 2 MB.\n"
       "2 of them kept changing while they were backed up, so may hold two moments at once. "
       "Open them to check:\n"
       "  /tmp/out/a.db\n"
       "  /tmp/out/b.log\n"},
      {{"restore", "/Users/ann/Documents", "--to", "/tmp/out"},
       R"({"outcome":{"Done":{"files":12,"bytes":3000000,"not_whole":0,"replaced":2}}})",
       R"({"cmd":"restore_file","dest":"/tmp/out","path":"/Users/ann/Documents","seq":null,)"
       R"("snapshot":null,"wait":true})",
       0, "Restored 12 files, 3 MB; 2 that were there were replaced.\n"},
      {{"restore", "--to", "/tmp/out", "--at", "4"},
       R"({"outcome":{"Waiting":{"packs_pending":4,"packs_total":9}}})",
       R"({"cmd":"restore","dest":"/tmp/out","path":null,"seq":4,"snapshot":null,"wait":true})", 0,
       "Part of this is in deep storage. 4 of 9 pieces have been requested.\n"
       "It takes up to 48 hours. Run this same command again then.\n"},
      {{"restore", "/a", "--to", "/tmp/out"}, R"({"error":"/a isn't in this backup"})",
       R"({"cmd":"restore_file","dest":"/tmp/out","path":"/a","seq":null,"snapshot":null,"wait":true})",
       1, "Error: /a isn't in this backup\n"},
      // Nothing is printed as restored unless the reply says how it went.
      {{"restore", "--to", "/tmp/out"}, R"({"ok":true})",
       R"({"cmd":"restore","dest":"/tmp/out","path":null,"seq":null,"snapshot":null,"wait":true})",
       1, "Error: "},
  };
  for (const Case& c : cases) {
    std::string screen, request;
    EXPECT_EQ(run(c.args, c.reply, &screen, &request), c.status) << c.reply << "\n" << screen;
    EXPECT_EQ(request, c.request) << c.reply;
    if (c.said == "Error: ") {
      EXPECT_EQ(screen.rfind("Error: ", 0), 0u) << screen;
    } else {
      EXPECT_EQ(screen, on_screen(c.said)) << c.reply;
    }
  }
}

}  // namespace
}  // namespace ferrolune::testing
