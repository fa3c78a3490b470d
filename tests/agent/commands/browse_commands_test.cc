// The browse commands through the dispatch table over snapshots saved by
// hand: the order `snapshots` lists, which snapshot `ls` looks at and its
// refusals, the three answers of `saved`, `versions`, and a search that
// stops once its asker has gone.
#include "agent/commands/browse_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "agent/commands/peer.h"
#include "core/json/json_writer.h"
#include "core/state/save.h"
#include "tests/agent/commands/saved_agent.h"

namespace ferrolune::daemon {
namespace {

const std::string kBob(32, 'b');

class BrowseCommands : public testing::SavedAgent {
 protected:
  repo::Root root(std::string path, std::vector<tree::Node> nodes) {
    return repo::Root{std::move(path), put_tree(std::move(nodes)), std::nullopt};
  }
  tree::Node folder(std::string name, std::vector<tree::Node> nodes) {
    return tree::Node{.name = std::move(name), .kind = tree::Folder{put_tree(std::move(nodes)), 0},
                      .mode = 040755, .xattrs = {}};
  }
  // The listed names, or the error.
  static std::string names(const json::Value& reply) {
    if (reply.contains("error")) return "error: " + reply["error"].get<std::string>();
    std::string out;
    for (const json::Value& e : reply["entries"]) out += e["name"].get<std::string>() + " ";
    return out + "@" + std::to_string(reply["seq"].get<uint64_t>());
  }
};

TEST_F(BrowseCommands, SnapshotsListsStoredOrderAndNewestFirst) {
  EXPECT_EQ(answer({{"cmd", "snapshots"}}),
            (json::Value{{"own", json::Value::array()},
                         {"records", json::Value::array()},
                         {"snapshots", json::Value::array()}}));
  for (int i = 0; i < 3; ++i) save_roots({root("/r", {file_node("f", "x")})});
  json::Value reply = answer({{"cmd", "snapshots"}});
  ASSERT_FALSE(reply.contains("error")) << reply;
  std::vector<uint64_t> records, shown;
  for (const json::Value& r : reply["records"]) records.push_back(r["seq"].get<uint64_t>());
  for (const json::Value& s : reply["snapshots"]) shown.push_back(s["seq"].get<uint64_t>());
  EXPECT_EQ(records, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(shown, (std::vector<uint64_t>{3, 2, 1}));
  const json::Value& newest = reply["snapshots"][0];
  EXPECT_EQ(newest, (json::Value{{"seq", 3},
                                 {"time", reply["records"][2]["time_unix"]},
                                 {"files", reply["records"][2]["stats"]["files"]},
                                 {"bytes", reply["records"][2]["stats"]["bytes"]}}));
  // Storage that can't be listed is the answer.
  store->fail_nth(ferrolune::testing::Op::List, 1, Error::text("the drive went away"));
  EXPECT_EQ(answer({{"cmd", "snapshots"}}), (json::Value{{"error", "the drive went away"}}));
}

TEST_F(BrowseCommands, LsPicksTheSnapshotAndSaysWhyNot) {
  EXPECT_EQ(names(answer({{"cmd", "ls"}, {"path", "/r"}})),
            "error: nothing has been backed up yet");
  // 1 and 2 are this computer's, 3 another's, a second 2 another's too.
  repo::Snapshot one = save_roots({root("/r", {file_node("one", "1"), file_node("f", "x")})});
  repo::Snapshot two = save_roots({root("/r", {folder("two", {file_node("in", "2")})}),
                                   root("/s", {file_node("s", "x")})});
  save_roots({root("/r", {file_node("bobs", "3")})}, kBob, "bob");
  next_seq = 2;
  repo::Snapshot bobs_two = save_roots({root("/r", {file_node("bobs-two", "2")})}, kBob, "bob");

  struct Case {
    json::Value request;
    std::string want;
  };
  const std::string dup = "error: More than one snapshot has the number 2";
  const Case cases[] = {
      // The newest of this computer, whoever saved later.
      {{{"path", "/r"}}, "two @2"},
      {{{"path", "/r"}, {"seq", 1}}, "f one @1"},
      {{{"path", "/r"}, {"seq", 3}}, "bobs @3"},
      {{{"path", "/r"}, {"seq", 9}}, "error: no snapshot 9"},
      {{{"path", "/r"}, {"seq", 2}, {"snapshot", bobs_two.id.substr(0, 6)}}, "bobs-two @2"},
      {{{"path", "/r"}, {"seq", 2}, {"snapshot", "zz"}}, "error: no snapshot 2/zz"},
      // A prefix alone names nothing.
      {{{"path", "/r"}, {"snapshot", one.id}}, "two @2"},
      // By time: this computer's newest at or before it.
      {{{"path", "/r"}, {"time", one.time_unix}}, "f one @1"},
      {{{"path", "/r"}, {"time", two.time_unix - 1}}, "f one @1"},
      {{{"path", "/r"}, {"time", two.time_unix + 99999}}, "two @2"},
      {{{"path", "/r"}, {"time", one.time_unix - 1}}, "error: nothing had been backed up by then"},
      // A time that isn't a whole non-negative number is no time.
      {{{"path", "/r"}, {"time", "1"}}, "two @2"},
      {{{"path", "/r"}, {"time", -1}}, "two @2"},
      {{{"path", "/r"}, {"time", 1.5}}, "two @2"},
      // The folder's own refusals.
      {{{"path", "/r/two"}}, "in @2"},
      {{{"path", "/r/two/in"}},
       fmt::format("error: /r/two/in is a file in snapshot {0}, not a folder. `ferrolune versions "
                   "/r/two/in` lists its saved versions, and `ferrolune restore /r/two/in --to "
                   "<folder> --at {0}` brings it back",
                   restore::At::spelled(two))},
      {{{"path", "/r/two/in/deeper"}}, "error: that isn't a folder"},
      {{{"path", "/r/three"}}, "error: that folder isn't in this version"},
      {{{"path", "/elsewhere"}}, "error: that folder isn't in this backup"},
  };
  for (const Case& c : cases) {
    json::Value request = c.request;
    request["cmd"] = "ls";
    json::Value reply = answer(request);
    std::string got = names(reply);
    if (c.want == dup) got = got.substr(0, dup.size());
    EXPECT_EQ(got, c.want) << request;
  }
  EXPECT_EQ(names(answer({{"cmd", "ls"}, {"path", "/r"}, {"seq", 2}})).substr(0, dup.size()), dup);

  // Without a path: the first backed-up folder, echoed with every root.
  json::Value whole = answer({{"cmd", "ls"}});
  EXPECT_EQ(whole["path"], "/r");
  EXPECT_EQ(whole["roots"], (json::Value{"/r", "/s"}));
  EXPECT_EQ(whole["seq"], 2);
  EXPECT_EQ(whole["entries"][0], (json::Value{{"dir", true}, {"mtime_ns", 0}, {"name", "two"},
                                              {"size", 0}}));
  // A snapshot without folders has nothing to list.
  save_roots({});
  EXPECT_EQ(names(answer({{"cmd", "ls"}})), "error: that folder isn't in this backup");
}

// The `ls` reply as written, byte for byte: the front end and the app read
// these keys, and a name that isn't UTF-8 goes with its exact bytes.
TEST_F(BrowseCommands, LsReplyAsWritten) {
  repo::Snapshot one = save_roots({root("/r", {file_node("bad\xff", "xyz", 9), folder("d", {})}),
                                   root("/s", {})});
  const std::string line = json::write_compact(answer({{"cmd", "ls"}, {"path", "/r"},
                                                       {"seq", one.seq}, {"snapshot", nullptr}}));
  EXPECT_EQ(line,
            "{\"entries\":[{\"dir\":false,\"mtime_ns\":9,\"name\":\"bad\xEF\xBF\xBD\","
            "\"name_base64\":\"YmFk/w==\",\"size\":3},"
            "{\"dir\":true,\"mtime_ns\":0,\"name\":\"d\",\"size\":0}],"
            "\"path\":\"/r\",\"roots\":[\"/r\",\"/s\"],\"seq\":1}");
}

TEST_F(BrowseCommands, SavedAnswersThreeWays) {
  const json::Value ask = {{"cmd", "saved"}, {"path", "/r/f"}};
  EXPECT_EQ(answer({{"cmd", "saved"}}), (json::Value{{"error", "which file?"}}));
  save_roots({root("/r", {file_node("f", "x", 7)})}, kBob, "bob");
  struct Case {
    std::vector<tree::Node> saved;  // none: no snapshot of this computer
    json::Value want;
  };
  const Case cases[] = {
      {{}, {{"found", false}}},
      {{file_node("f", "x", 42)}, {{"found", true}, {"mtime_ns", 42}, {"seq", 2}}},
      {{file_node("g", "x")}, {{"found", false}, {"seq", 3}}},
  };
  bool first = true;
  for (const Case& c : cases) {
    if (!first) save_roots({root("/r", c.saved)});
    first = false;
    EXPECT_EQ(answer(ask), c.want);
  }
}

TEST_F(BrowseCommands, VersionsNeedAPathAndTheSettings) {
  save_roots({root("/r", {file_node("f", "x", 1)})});
  save_roots({root("/r", {file_node("f", "y", 2)})});
  EXPECT_EQ(answer({{"cmd", "versions"}}), (json::Value{{"error", "which file?"}}));
  // Without settings to say how long history is kept, no answer.
  EXPECT_TRUE(answer({{"cmd", "versions"}, {"path", "/r/f"}}).contains("error"));

  config::Config settings;
  settings.store = config::LocalStore{.path = dir / "backup"};
  ASSERT_TRUE(config::save(settings, dir / "home"));
  json::Value reply = answer({{"cmd", "versions"}, {"path", "/r/f"}});
  ASSERT_FALSE(reply.contains("error")) << reply;
  ASSERT_EQ(reply["versions"].size(), 2u) << reply;
  EXPECT_EQ(reply["deleted"], false);
}

TEST_F(BrowseCommands, SearchNeedsAQueryAndStopsWhenTheAskerHasGone) {
  save_roots({root("/r", {file_node("letter.txt", "x")})});
  // Nothing is read without a query in text.
  const uint64_t lists = store->calls(ferrolune::testing::Op::List);
  for (const json::Value& q : {json::Value(), json::Value(5), json::Value("")}) {
    json::Value request = {{"cmd", "search"}};
    if (!q.is_null()) request["query"] = q;
    json::Value reply = answer(request);
    if (q.is_string()) continue;  // an empty text is a query
    EXPECT_EQ(reply, (json::Value{{"error", "what should it look for?"}})) << request;
  }
  EXPECT_EQ(store->calls(ferrolune::testing::Op::List), lists + 1);

  const json::Value ask = {{"cmd", "search"}, {"query", "letter"}};
  EXPECT_EQ(answer(ask)["hits"].size(), 1u) << answer(ask);
  // A limit beyond any count still finds; a point in time that isn't there
  // is said.
  json::Value huge = ask;
  huge["limit"] = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(answer(huge)["hits"].size(), 1u) << answer(huge);
  json::Value gone = ask;
  gone["seq"] = 9;
  EXPECT_EQ(answer(gone), (json::Value{{"error", "no snapshot 9"}}));

  // Bytes the asker sent ahead don't count as leaving.
  ASSERT_EQ(::write(theirs, "{\"cmd\":\"status\"}\n", 17), 17);
  EXPECT_EQ(answer(ask)["hits"].size(), 1u);
  char taken[17];
  ASSERT_EQ(::read(ours, taken, sizeof taken), 17);
  hang_up();
  EXPECT_EQ(answer(ask), (json::Value{{"error", "the search was cancelled"}}));
}

TEST_F(BrowseCommands, AConnectionResetIsAnAskerGone) {
  save_roots({root("/r", {file_node("letter.txt", "x")})});
  hang_up(/*unread=*/true);
  EXPECT_EQ(answer({{"cmd", "search"}, {"query", "letter"}}),
            (json::Value{{"error", "the search was cancelled"}}));
}

TEST(ClientGone, EndAndResetAreGoneDataAndSilenceAreNot) {
  struct Case {
    const char* what;
    bool sent;         // the asker sent bytes
    bool reply_unread; // we sent bytes the asker never read
    bool closed;
    bool gone;
  };
  const Case cases[] = {
      {"open and quiet", false, false, false, false},
      {"open with a request waiting", true, false, false, false},
      {"closed", false, false, true, true},
      {"closed with a reply unread", false, true, true, true},
      {"closed after sending more", true, false, true, false},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    if (c.sent) {
      ASSERT_EQ(::write(fds[1], "x", 1), 1);
    }
    if (c.reply_unread) {
      ASSERT_EQ(::write(fds[0], "y", 1), 1);
    }
    if (c.closed) ::close(fds[1]);
    EXPECT_EQ(client_gone(fds[0]), c.gone) << c.what;
    // Nothing was taken from the stream.
    if (c.sent) {
      char byte = 0;
      EXPECT_EQ(::recv(fds[0], &byte, 1, MSG_DONTWAIT), 1) << c.what;
    }
    ::close(fds[0]);
    if (!c.closed) ::close(fds[1]);
  }
  EXPECT_FALSE(client_gone(-1));
}

}  // namespace
}  // namespace ferrolune::daemon
