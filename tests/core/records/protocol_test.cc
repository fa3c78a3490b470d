#include "core/records/protocol.h"

#include <gtest/gtest.h>

#include <set>

#include "core/records/command.h"
#include "core/records/path_text.h"
#include "core/records/restore_requests.h"
#include "core/records/shapes.h"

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
      {request_of<Cmd::Trust>({}), R"({"cmd":"trust"})"},
      {request_of<Cmd::Run>({}), R"({"cmd":"run"})"},
      {request_of<Cmd::Run>({true}), R"({"cmd":"run","full":true})"},
      {request_of<Cmd::Pause>({60}), R"({"cmd":"pause","minutes":60})"},
      {request_of<Cmd::Saved>({"/home/ann/a"}), R"({"cmd":"saved","path":"/home/ann/a"})"},
      {request_of<Cmd::Check>({0.5}), R"({"cmd":"check","sample":0.5})"},
      {request_of<Cmd::Check>({}), R"({"cmd":"check","sample":null})"},
      {request_of<Cmd::Versions>({"/x"}), R"({"cmd":"versions","path":"/x"})"},
      {request_of<Cmd::Search>({std::nullopt, "a", newest.seq, newest.snapshot}),
       R"({"cmd":"search","limit":null,"query":"a","seq":null,"snapshot":null})"},
      {request_of<Cmd::Search>({5, "a", by_id.seq, by_id.snapshot}), R"({"cmd":"search","limit":5,"query":"a","seq":null,"snapshot":"ab12"})"},
      {request_of<Cmd::Activity>({7, 20}), R"({"cmd":"activity","days":7,"limit":20})"},
      {request_of<Cmd::Ls>({"/d", third.seq, third.snapshot, std::nullopt}),
       R"({"cmd":"ls","path":"/d","seq":3,"snapshot":null})"},
      {request_of<Cmd::Restore>({"/to", std::nullopt, newest.seq, newest.snapshot, true}),
       R"({"cmd":"restore","dest":"/to","path":null,"seq":null,"snapshot":null,"wait":true})"},
      {request_of<Cmd::RestoreFile>({"/to", "/f", third.seq, third.snapshot, true}),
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
      {request_of<Cmd::Saved>({odd}), odd, std::nullopt},
      {request_of<Cmd::Versions>({odd}), odd, std::nullopt},
      {request_of<Cmd::Ls>({odd, std::nullopt, std::nullopt, std::nullopt}), odd, std::nullopt},
      {request_of<Cmd::RestoreFile>({to, odd, std::nullopt, std::nullopt, true}), odd, to},
      {request_of<Cmd::Restore>({to, std::nullopt, std::nullopt, std::nullopt, true}), std::nullopt,
       to},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    if (c.path) {
      EXPECT_EQ(c.request["path"], "/home/ann/bad\xEF\xBF\xBDname");
    }
    Command read = read_command(c.request.dump()).value();
    const RestoreRequest paths = read_request<RestoreRequest>(read).value();
    EXPECT_EQ(paths.path, c.path);
    EXPECT_EQ(paths.dest, c.dest);
    EXPECT_FALSE(read.keys.contains("path_base64"));
  }
  for (const char* line : {R"({"cmd":"ls","path":"/a","path_base64":"no!"})",
                           R"({"cmd":"restore","dest":"/a","dest_base64":7})"}) {
    auto r = read_command(line);
    ASSERT_FALSE(r) << line;
    EXPECT_NE(r.error().message().find("_base64 isn't base64"), std::string::npos) << line;
  }
}

// The requests of the commands with records of their own, as the front end
// sends them (the same bytes it wrote by hand before), and as the agent
// reads them back from the line.
template <Cmd C>
void expect_sent(const RequestOf<C>& request, std::string_view text) {
  SCOPED_TRACE(text);
  const json::Value sent = request_of<C>(request);
  EXPECT_EQ(sent.dump(), text);
  Command line = read_command(sent.dump()).value();
  EXPECT_EQ(find_command(line.cmd), C);
  EXPECT_EQ(read_request<RequestOf<C>>(line).value(), request);
}

TEST(Protocol, TypedRequestsAsSent) {
  expect_sent<Cmd::Status>({}, R"({"cmd":"status"})");
  expect_sent<Cmd::Resume>({}, R"({"cmd":"resume"})");
  expect_sent<Cmd::TrustClock>({}, R"({"cmd":"trust_clock"})");
  expect_sent<Cmd::ContinueAsThisMac>({}, R"({"cmd":"continue_as_this_mac"})");
  expect_sent<Cmd::Pause>({60}, R"({"cmd":"pause","minutes":60})");
  expect_sent<Cmd::NetworkBlock>({}, R"({"cmd":"network_block","name":null})");
  expect_sent<Cmd::NetworkBlock>({"Home"}, R"({"cmd":"network_block","name":"Home"})");
  expect_sent<Cmd::NetworkUnblock>({"net-a"}, R"({"cmd":"network_unblock","id":"net-a"})");
  expect_sent<Cmd::DriveSkip>({"vol-1"}, R"({"cmd":"drive_skip","id":"vol-1"})");
  expect_sent<Cmd::QuietHours>({}, R"({"cmd":"quiet_hours"})");
  expect_sent<Cmd::QuietHours>({"07:00", "22:00"},
                               R"({"cmd":"quiet_hours","end":"07:00","start":"22:00"})");
  expect_sent<Cmd::IncludeAdd>({"/home/ann/a"}, R"({"cmd":"include_add","path":"/home/ann/a"})");
  expect_sent<Cmd::RuleOff>({"caches"}, R"({"cmd":"rule_off","reason":"caches"})");
}

// `ls` as the front end sends it: the newest, a snapshot by number, by
// number and id prefix, and a folder whose name isn't UTF-8; and the point
// in time another asker may give, read leniently.
TEST(Protocol, LsRequestsAsSent) {
  expect_sent<Cmd::Ls>({"/d", std::nullopt, std::nullopt, std::nullopt},
                       R"({"cmd":"ls","path":"/d","seq":null,"snapshot":null})");
  expect_sent<Cmd::Ls>({"/d", 3, std::nullopt, std::nullopt},
                       R"({"cmd":"ls","path":"/d","seq":3,"snapshot":null})");
  expect_sent<Cmd::Ls>({"/d", 3, "ab", std::nullopt},
                       R"({"cmd":"ls","path":"/d","seq":3,"snapshot":"ab"})");
  const std::string odd = "/d/bad\xff";
  expect_sent<Cmd::Ls>({odd, std::nullopt, std::nullopt, std::nullopt},
                       "{\"cmd\":\"ls\",\"path\":\"/d/bad\xEF\xBF\xBD\",\"path_base64\":\"" +
                           exact_bytes(odd).value() + R"(","seq":null,"snapshot":null})");

  auto read = [](std::string_view line) {
    return read_request<LsRequest>(read_command(line).value()).value();
  };
  struct Case {
    std::string_view line;
    LsRequest want;
  };
  const Case cases[] = {
      {R"({"cmd":"ls"})", {}},
      {R"({"cmd":"ls","path":"/d","time":1700000000})", {"/d", std::nullopt, std::nullopt, 1700000000}},
      {R"({"cmd":"ls","seq":2,"time":5,"time":6})", {std::nullopt, 2, std::nullopt, 6}},
      // A time that isn't a whole non-negative number is no time.
      {R"({"cmd":"ls","time":"5"})", {}},
      {R"({"cmd":"ls","time":-1})", {}},
      {R"({"cmd":"ls","time":1.5})", {}},
      {R"({"cmd":"ls","time":null})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.line), c.want) << c.line;
  // The point's own keys keep the line's rules.
  EXPECT_FALSE(read_command(R"({"cmd":"ls","seq":"3"})"));
  EXPECT_FALSE(read_command(R"({"cmd":"ls","snapshot":3})"));
}

// The restore and history commands' requests as the front end sends them,
// the same bytes as the hand-written requests, read back by the agent.
TEST(Protocol, RestoreAndHistoryRequestsAsSent) {
  expect_sent<Cmd::RestorePause>({}, R"({"cmd":"restore_pause"})");
  expect_sent<Cmd::RestoreResume>({}, R"({"cmd":"restore_resume"})");
  expect_sent<Cmd::RestoreCancel>({}, R"({"cmd":"restore_cancel"})");
  expect_sent<Cmd::RestoreStatus>({}, R"({"cmd":"restore_status"})");
  expect_sent<Cmd::Snapshots>({}, R"({"cmd":"snapshots"})");
  // The agent reads back what was sent (the bytes are pinned in RequestsAsSent).
  for (const SearchRequest& search : {SearchRequest{std::nullopt, "a", 3, "ab12"},
                                      SearchRequest{5, "a", std::nullopt, std::nullopt}}) {
    const Command line = read_command(request_of<Cmd::Search>(search).dump()).value();
    EXPECT_EQ(read_request<SearchRequest>(line), search);
  }
  EXPECT_EQ(read_request<ActivityRequest>(
                read_command(request_of<Cmd::Activity>({7, 20}).dump()).value()),
            (ActivityRequest{7, 20}));

  // A path that isn't UTF-8 goes as its text with its exact bytes beside,
  // and the agent reads the bytes.
  const std::string odd = "/home/ann/bad\xff" "name";
  const json::Value sent = request_of<Cmd::Versions>({odd});
  EXPECT_EQ(sent.dump(), "{\"cmd\":\"versions\",\"path\":\"/home/ann/bad\xEF\xBF\xBDname\","
                         "\"path_base64\":\"" + exact_bytes(odd).value() + "\"}");
  EXPECT_EQ(read_request<VersionsRequest>(read_command(sent.dump()).value())->path, odd);
  const std::string to = "/tmp/out\xfe";
  const RestoreRequest both{to, odd, std::nullopt, std::nullopt, true};
  const json::Value restore_sent = request_of<Cmd::RestoreFile>(both);
  EXPECT_EQ(restore_sent["dest_base64"], exact_bytes(to).value());
  EXPECT_EQ(read_request<RestoreRequest>(read_command(restore_sent.dump()).value()), both);
}

// The search's own keys are read as the agent always read them: a value of
// another type is not given.
TEST(Protocol, SearchAndActivityKeysReadLeniently) {
  auto search = [](std::string_view line) {
    return read_request<SearchRequest>(read_command(line).value()).value();
  };
  EXPECT_EQ(search(R"({"cmd":"search","query":5,"limit":"7"})"), SearchRequest{});
  EXPECT_EQ(search(R"({"cmd":"search","query":"a","limit":-1,"limit":4})"),
            (SearchRequest{4, "a", std::nullopt, std::nullopt}));
  EXPECT_EQ(search(R"({"cmd":"search","query":"a","limit":1.5})").limit, std::nullopt);
  EXPECT_FALSE(read_command(R"({"cmd":"search","query":"a","seq":"3"})"));

  auto activity = [](std::string_view line) {
    return read_request<ActivityRequest>(read_command(line).value()).value();
  };
  EXPECT_EQ(activity(R"({"cmd":"activity"})"), ActivityRequest{});
  EXPECT_EQ(activity(R"({"cmd":"activity","days":"7","limit":null})"), ActivityRequest{});
  EXPECT_EQ(activity(R"({"cmd":"activity","days":7,"limit":2,"limit":3})"),
            (ActivityRequest{7, 3}));
}

// Replies as the agent writes them: a restore's status whole, and the
// short answer of its run control.
TEST(Protocol, RestoreRepliesAsWritten) {
  RestoreStatus status;
  status.active = true;
  status.dest = "/to";
  status.bytes_total = 9;
  status.failed = {{"/to/a", "gone"}};
  status.outcome = Outcome(Done{1, 2, 0});
  EXPECT_EQ(json::serialize_value(status)->dump(),
            R"({"active":true,"bytes_done":0,"bytes_total":9,"dest":"/to","error":null,)"
            R"("failed":[["/to/a","gone"]],"finished":null,"from":null,"note":null,)"
            R"("outcome":{"Done":{"bytes":2,"files":1,"in_place":0,"in_place_bytes":0,"links":0,)"
            R"("links_in_place":0,"not_whole":0,"replaced":0}},)"
            R"("path":null,)"
            R"("paused":false,"waiting":false})");
  EXPECT_EQ(json::serialize_value(OkReply{})->dump(), R"({"ok":true})");

  // One path restored, or stopped part way.
  const FileRestoreReply restored = FileRestored{std::nullopt, "a note", Outcome(Waiting{1, 2})};
  EXPECT_EQ(json::serialize_value(restored)->dump(),
            R"({"from":null,"note":"a note",)"
            R"("outcome":{"Waiting":{"packs_pending":1,"packs_total":2}}})");
  const FileRestoreReply stopped = StoppedReply{"stopped", {2, 1, 1, "/to/d", ".x"}};
  EXPECT_EQ(json::serialize_value(stopped)->dump(),
            R"({"error":"stopped","stopped":{"files":2,"partial":1,"partial_in":"/to/d",)"
            R"("partial_names":".x","whole":1}})");
  for (const FileRestoreReply& reply : {restored, stopped}) {
    EXPECT_EQ(json::deserialize_json<FileRestoreReply>(json::serialize_json(reply).value()), reply);
  }
  // What the front end reads of a restore's status: only how it went.
  RestoreStatus read = json::deserialize_json<RestoreStatus>(
      R"({"from":"studio","outcome":{"Done":{"files":1,"bytes":2}}})").value();
  EXPECT_EQ(read.from, "studio");
  EXPECT_EQ(read.outcome, Outcome(Done{1, 2, 0}));
}

// The agent reads the keys beyond the line's typed ones as it always has: a
// value of another type is not given, the last of a repeated key counts,
// and a path's exact bytes replace its text.
TEST(Protocol, TypedRequestsReadTheirOtherKeysLeniently) {
  auto id = [](std::string_view line) {
    return read_request<IdRequest>(read_command(line).value()).value().id;
  };
  EXPECT_EQ(id(R"({"cmd":"drive_skip","id":"a"})"), "a");
  EXPECT_EQ(id(R"({"cmd":"drive_skip","id":7})"), std::nullopt);
  EXPECT_EQ(id(R"({"cmd":"drive_skip","id":["a"]})"), std::nullopt);
  EXPECT_EQ(id(R"({"cmd":"drive_skip","id":"a","id":"b"})"), "b");
  EXPECT_EQ(id(R"({"cmd":"drive_skip","id":"a","id":null})"), std::nullopt);
  EXPECT_EQ(id(R"({"cmd":"drive_skip"})"), std::nullopt);

  auto hours = [](std::string_view line) {
    return read_request<QuietHoursRequest>(read_command(line).value()).value();
  };
  EXPECT_EQ(hours(R"({"cmd":"quiet_hours","start":"22:00","end":5})"),
            (QuietHoursRequest{std::nullopt, "22:00"}));

  const std::string odd = "/home/ann/bad\xff" "name";
  json::Value sent = request_of<Cmd::IncludeAdd>({"/home/ann/bad\xEF\xBF\xBDname"});
  sent["path_base64"] = exact_bytes(odd).value();
  EXPECT_EQ(read_request<FolderRequest>(read_command(sent.dump()).value()).value().path, odd);

  // The typed keys keep their rules: the wrong type or a repeat fails the line.
  for (const char* line : {R"({"cmd":"pause","minutes":"5"})",
                           R"({"cmd":"pause","minutes":1,"minutes":2})",
                           R"({"cmd":"include_add","path":3})"}) {
    EXPECT_FALSE(read_command(line)) << line;
  }
}

// A reply of an agent that writes fewer keys (one waiting for its backup),
// or a key of another type, reads as what it holds: the rest is absent.
TEST(Protocol, AStatusReplyReadsWhatItHolds) {
  const json::Value reply = json::parse(
      R"({"state":"idle","last_success":"yesterday","protected_bytes":5,"run":[1],)"
      R"("first_backup":{"bytes_done":3,"bytes_total":null},"waiting_for_storage":true})").value();
  StatusReply read = json::deserialize_value<StatusReply>(reply).value();
  EXPECT_EQ(read.state, "idle");
  EXPECT_EQ(read.last_success, std::nullopt);
  EXPECT_EQ(read.protected_bytes, 5u);
  EXPECT_FALSE(read.run);
  ASSERT_TRUE(read.first_backup);
  EXPECT_EQ(read.first_backup->bytes_done, 3u);
  EXPECT_EQ(read.first_backup->bytes_total, std::nullopt);
  EXPECT_FALSE(read.copied);
  EXPECT_FALSE(json::deserialize_value<StatusReply>(json::Value::array()));
}

// The doctor's reply as the front end reads it: a check without a verdict
// (or with one that isn't a boolean) stays, as a problem, and goes back out
// without the key; the others keep what they hold, whatever the rest is.
TEST(Protocol, ADoctorCheckWithoutAVerdictIsAProblemNotALostReply) {
  const std::string_view line =
      R"({"checks":[{"name":"Storage","note":"Reached.","ok":true},{"name":"Odd","note":"no verdict"},)"
      R"({"name":"Odder","note":"n","ok":"yes"},{"name":7,"ok":false}],"note":"N","path":null})";
  const DoctorReply read = json::deserialize_json<DoctorReply>(line).value();
  ASSERT_EQ(read.checks.size(), 4u);
  EXPECT_TRUE(read.checks[0].ok);
  for (size_t i : {1, 2, 3}) EXPECT_FALSE(read.checks[i].ok) << i;
  EXPECT_EQ(read.checks[1], (DoctorItem{"Odd", {}, "no verdict"}));
  EXPECT_EQ(read.checks[3], (DoctorItem{"", false, ""}));
  EXPECT_EQ(json::serialize_value(read.checks)->dump(),
            R"([{"name":"Storage","note":"Reached.","ok":true},{"name":"Odd","note":"no verdict"},)"
            R"({"name":"Odder","note":"n"},{"name":"","note":"","ok":false}])");
}

// The upkeep and report commands' requests, the same bytes as before they
// had records; a path that isn't UTF-8 still goes with its exact bytes.
TEST(Protocol, UpkeepRequestsAsSent) {
  expect_sent<Cmd::Quit>({}, R"({"cmd":"quit"})");
  expect_sent<Cmd::Run>({}, R"({"cmd":"run"})");
  expect_sent<Cmd::Run>({true}, R"({"cmd":"run","full":true})");
  expect_sent<Cmd::Run>({false}, R"({"cmd":"run","full":false})");
  expect_sent<Cmd::Saved>({"/home/ann/a"}, R"({"cmd":"saved","path":"/home/ann/a"})");
  expect_sent<Cmd::Trust>({}, R"({"cmd":"trust"})");
  expect_sent<Cmd::Reclaim>({}, R"({"cmd":"reclaim"})");
  expect_sent<Cmd::Billing>({}, R"({"cmd":"billing"})");
  expect_sent<Cmd::Skipped>({}, R"({"cmd":"skipped"})");
  expect_sent<Cmd::Footprint>({}, R"({"cmd":"footprint"})");
  expect_sent<Cmd::UninstallPlan>({}, R"({"cmd":"uninstall_plan"})");
  expect_sent<Cmd::Doctor>({}, R"({"cmd":"doctor"})");
  expect_sent<Cmd::Doctor>({"/tmp/out"}, R"({"cmd":"doctor","dest":"/tmp/out"})");
  expect_sent<Cmd::Prune>({}, R"({"cmd":"prune"})");
  expect_sent<Cmd::Check>({0.5}, R"({"cmd":"check","sample":0.5})");
  expect_sent<Cmd::Check>({}, R"({"cmd":"check","sample":null})");

  const std::string odd = "/home/ann/bad\xff" "name";
  EXPECT_EQ(request_of<Cmd::Saved>({odd}).dump(),
            "{\"cmd\":\"saved\",\"path\":\"/home/ann/bad\xEF\xBF\xBDname\",\"path_base64\":\""
            "L2hvbWUvYW5uL2JhZP9uYW1l\"}");
  EXPECT_EQ(read_request<SavedRequest>(read_command(request_of<Cmd::Saved>({odd}).dump()).value())
                .value()
                .path,
            odd);
}

// What `run` reads of `full`: only JSON true asks for a full walk.
TEST(Protocol, RunReadsFullLeniently) {
  auto full = [](std::string_view line) {
    return read_request<RunRequest>(read_command(line).value()).value().full;
  };
  EXPECT_EQ(full(R"({"cmd":"run","full":true})"), true);
  EXPECT_EQ(full(R"({"cmd":"run","full":false})"), false);
  EXPECT_EQ(full(R"({"cmd":"run","full":"yes"})"), std::nullopt);
  EXPECT_EQ(full(R"({"cmd":"run","full":1})"), std::nullopt);
  EXPECT_EQ(full(R"({"cmd":"run"})"), std::nullopt);
}

// The check's reply: the report with its outcome beside it, or the failure
// in the report's place; anything else is read as a report, and refused as
// one.
TEST(Protocol, ACheckReplyIsItsReportOrItsFailure) {
  check::CheckReport report;
  report.snapshots = 2;
  const json::Value sound = json::serialize_value(CheckReply{report, {std::nullopt, true, true}}).value();
  EXPECT_EQ(sound["snapshots"], 2);
  EXPECT_EQ(sound["ok"], true);
  EXPECT_EQ(sound["finished"], true);
  EXPECT_FALSE(sound.contains("error"));
  EXPECT_EQ(json::deserialize_value<CheckReply>(sound).value().report, report);

  const json::Value failed = json::serialize_value(CheckReply{std::nullopt, {"gone", false, false}}).value();
  EXPECT_EQ(failed.dump(), R"({"error":"gone","finished":false,"ok":false})");
  CheckReply read = json::deserialize_value<CheckReply>(failed).value();
  EXPECT_FALSE(read.report);
  EXPECT_EQ(read.outcome.error, "gone");

  for (const json::Value& odd : {json::Value::array(), json::Value{{"ok", true}}}) {
    EXPECT_EQ(json::deserialize_value<CheckReply>(odd).error().full(),
              json::deserialize_value<check::CheckReport>(odd).error().full()) << odd;
  }
}

// `conditions` reads its four keys together: one that isn't a JSON bool
// drops them all, so that the agent keeps what it had.
TEST(Protocol, ConditionsReadTogetherOrNotAtAll) {
  expect_sent<Cmd::Conditions>(
      {Conditions{true, false, false, true}},
      R"({"cmd":"conditions","expensive_network":true,"low_power":false,"on_battery":true,"thermal_serious":false})");
  auto read = [](std::string_view line) {
    return read_request<ConditionsRequest>(read_command(line).value()).value().conditions;
  };
  EXPECT_EQ(read(R"({"cmd":"conditions"})"), Conditions{});
  EXPECT_EQ(read(R"({"cmd":"conditions","on_battery":true,"query":"x"})"),
            (Conditions{true, false, false, false}));
  EXPECT_EQ(read(R"({"cmd":"conditions","on_battery":true,"low_power":1})"), std::nullopt);
  EXPECT_EQ(read(R"({"cmd":"conditions","thermal_serious":null})"), std::nullopt);
}

}  // namespace
}  // namespace ferrolune::records
