#include "core/records/protocol.h"

#include <gtest/gtest.h>

#include <set>

#include "core/records/command.h"

namespace ferrolune::records {
namespace {

TEST(Protocol, EveryNameFindsItsOwnRowAndNoOther) {
  std::set<std::string_view> names;
  for (const CommandSpec& spec : kCommands) {
    SCOPED_TRACE(spec.name);
    EXPECT_TRUE(names.insert(spec.name).second) << "named twice";
    EXPECT_EQ(find_command(spec.name), spec.cmd);
    EXPECT_GE(spec.name.size(), 2u);
    EXPECT_LE(spec.name.size(), 20u);
  }
  EXPECT_EQ(kCommands.size(), 44u);
  for (std::string_view unknown : {"", "Status", "status ", "restore_", "l"}) {
    EXPECT_EQ(find_command(unknown), std::nullopt) << unknown;
  }
}

// What the front end sends, byte for byte: the agent reads these, and the
// tests of the front end against a scripted agent expect them.
TEST(Protocol, RequestsAsSent) {
  PointKeys newest;
  PointKeys third{3, std::nullopt};
  PointKeys by_id{std::nullopt, "ab12"};
  struct Case {
    json::Value request;
    std::string_view text;
  };
  const Case cases[] = {
      {requests::plain(Cmd::Trust), R"({"cmd":"trust"})"},
      {requests::run(std::nullopt), R"({"cmd":"run"})"},
      {requests::run(true), R"({"cmd":"run","full":true})"},
      {requests::pause(60), R"({"cmd":"pause","minutes":60})"},
      {requests::saved("/home/ann/a"), R"({"cmd":"saved","path":"/home/ann/a"})"},
      {requests::check(0.5), R"({"cmd":"check","sample":0.5})"},
      {requests::check(std::nan("")), R"({"cmd":"check","sample":null})"},
      {requests::versions("/x"), R"({"cmd":"versions","path":"/x"})"},
      {requests::search("a", std::nullopt, newest),
       R"({"cmd":"search","limit":null,"query":"a","seq":null,"snapshot":null})"},
      {requests::search("a", 5, by_id), R"({"cmd":"search","limit":5,"query":"a","seq":null,"snapshot":"ab12"})"},
      {requests::activity(7, 20), R"({"cmd":"activity","days":7,"limit":20})"},
      {requests::ls("/d", third), R"({"cmd":"ls","path":"/d","seq":3,"snapshot":null})"},
      {requests::restore(std::nullopt, "/to", newest),
       R"({"cmd":"restore","dest":"/to","path":null,"seq":null,"snapshot":null,"wait":true})"},
      {requests::restore("/f", "/to", third),
       R"({"cmd":"restore_file","dest":"/to","path":"/f","seq":3,"snapshot":null,"wait":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.request.dump(), c.text);
    // The agent reads each into its command record.
    auto read = read_command(c.request.dump());
    ASSERT_TRUE(read) << c.text;
    EXPECT_TRUE(find_command(read->cmd)) << c.text;
  }
}

// JSON text can't hold bytes that aren't UTF-8: such a path goes as its
// lossy text with its exact bytes beside it, and the agent's reader takes
// the bytes, so that it finds (or writes) the very file named.
TEST(Protocol, APathThatIsntUtf8ReachesTheAgentWhole) {
  const std::string odd = "/home/ann/bad\xff" "name";
  const std::string to = "/tmp/out\xfe";
  struct Case {
    json::Value request;
    std::optional<std::string> path;
    std::optional<std::string> dest;
  };
  const Case cases[] = {
      {requests::saved(odd), odd, std::nullopt},
      {requests::versions(odd), odd, std::nullopt},
      {requests::ls(odd, {}), odd, std::nullopt},
      {requests::restore(odd, to, {}), odd, to},
      {requests::restore(std::nullopt, to, {}), std::nullopt, to},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    if (c.path) {
      EXPECT_EQ(c.request["path"], "/home/ann/bad\xEF\xBF\xBDname");
    }
    Command read = read_command(c.request.dump()).value();
    EXPECT_EQ(read.path, c.path);
    EXPECT_EQ(read.dest, c.dest);
    EXPECT_FALSE(read.rest.contains("path_base64"));
  }
  for (const char* line : {R"({"cmd":"ls","path":"/a","path_base64":"no!"})",
                           R"({"cmd":"restore","dest":"/a","dest_base64":7})"}) {
    auto r = read_command(line);
    ASSERT_FALSE(r) << line;
    EXPECT_NE(r.error().message().find("_base64 isn't base64"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace ferrolune::records
