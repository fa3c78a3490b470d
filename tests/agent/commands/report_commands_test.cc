// The report commands through the agent's real socket: the doctor report
// with and without a folder to write it to, the activity record's window
// and limit, the billing page only for the hosted storage, and the
// uninstall plan the front end would show.
#include "agent/commands/report_commands.h"

#include <gtest/gtest.h>

#include "agent/shared/doctor_file.h"
#include "agent/shared/doctor_report.h"
#include "agent/shared/uninstall_plan.h"
#include "core/json/json_record.h"
#include "core/state/activity.h"
#include "tests/agent/commands/socket_agent.h"
#include "tests/support/account_service.h"

namespace ferrolune::daemon {
namespace {

namespace fs = std::filesystem;

class ReportCommands : public testing::SocketAgent {};

TEST_F(ReportCommands, DoctorAnswersTheReportOrWhereItWrote) {
  json::Value shown = ask({{"cmd", "doctor"}});
  ASSERT_EQ(error_of(shown), "") << shown;
  EXPECT_EQ(shown["note"], doctor::kNote);
  EXPECT_EQ(doctor::kNote.size(), 138u);
  EXPECT_EQ(shown["path"], nullptr);
  EXPECT_TRUE(shown["checks"].is_array() && !shown["checks"].empty()) << shown;
  const std::string text = shown["report"].get<std::string>();
  // The agent's own status is in it, and none of this computer's paths.
  EXPECT_NE(text.find("9.9.9"), std::string::npos) << text;
  EXPECT_EQ(text.find(home.string()), std::string::npos) << text;

  const fs::path dest = dir / "reports";
  fs::create_directories(dest);
  json::Value written = ask({{"cmd", "doctor"}, {"dest", dest.string()}});
  ASSERT_EQ(error_of(written), "") << written;
  EXPECT_FALSE(written.contains("report")) << written;
  EXPECT_EQ(written["note"], doctor::kNote);
  const fs::path file = written["path"].get<std::string>();
  EXPECT_EQ(file, dest / doctor::file_name(state->now()));
  EXPECT_FALSE(file_text(file).empty());
  // A folder that isn't there is the answer.
  EXPECT_NE(error_of(ask({{"cmd", "doctor"}, {"dest", (dir / "nowhere").string()}})), "");
}

TEST_F(ReportCommands, ActivityKeepsToItsWindowAndLimit) {
  const uint64_t now = state->now();
  for (uint64_t days_ago : {29, 10, 2}) {
    activity::Entry entry;
    entry.time = now - days_ago * activity::kDaySeconds;
    entry.kind = "upkeep";
    entry.note = std::to_string(days_ago);
    ASSERT_TRUE(activity::add(folder, keys, entry));
  }
  auto notes = [&](json::Value request) {
    request["cmd"] = "activity";
    json::Value reply = ask(request);
    std::string out;
    for (const json::Value& e : reply["entries"]) out += e["note"].get<std::string>() + " ";
    return out;
  };
  struct Case {
    json::Value request;
    std::string notes;  // newest first
  };
  const Case cases[] = {
      {json::Value::object(), "2 10 29 "},
      {{{"days", 20}}, "2 10 "},
      {{{"days", 20}, {"limit", 1}}, "2 "},
      {{{"limit", 2}}, "2 10 "},
      {{{"days", 0}}, ""},
      // Keys of the wrong kind take their defaults.
      {{{"days", "5"}, {"limit", -1}}, "2 10 29 "},
  };
  for (const Case& c : cases) EXPECT_EQ(notes(c.request), c.notes) << c.request;
}

TEST_F(ReportCommands, BillingOnlyForTheHostedStorage) {
  EXPECT_EQ(ask({{"cmd", "billing"}}), (json::Value{{"error", kNoPlanToPay}}));

  ferrolune::testing::FakeAccountService service("http://127.0.0.1:9", "bucket");
  service.add_account("a@example.com");
  const std::string token = service.add_device("a@example.com", "laptop", std::string(64, 'a'));
  config::Config hosted = config;
  hosted.store = config::CloudStore{service.api(), token};
  ASSERT_TRUE(config::save(hosted, home));
  ASSERT_TRUE(config::save_chosen(hosted, keys, home));
  EXPECT_EQ(ask({{"cmd", "billing"}}),
            (json::Value{{"url", ferrolune::testing::FakeAccountService::kBillingUrl}}));
}

TEST_F(ReportCommands, UninstallPlanIsTheFrontEndsPlan) {
  json::Value reply = ask({{"cmd", "uninstall_plan"}});
  ASSERT_EQ(error_of(reply), "") << reply;
  auto plan = uninstall::plan(uninstall::Places{home, uninstall::Places::real().program});
  ASSERT_TRUE(plan);
  EXPECT_EQ(reply, json::serialize_value(*plan).value());
  EXPECT_EQ(reply["word"], "uninstall");
}

}  // namespace
}  // namespace ferrolune::daemon
