// `drives`, `network` and `quiet-hours` as a throwaway user against a
// scripted agent: anyone may look, only the app (or a person at a
// terminal) may change, every change goes to the agent and what it answers
// is printed; with no agent nothing can be shown or changed.
#include <gtest/gtest.h>
#include <signal.h>

#include "cli/commands/drives.h"
#include "cli/commands/quiet_hours.h"
#include "cli/commands/running_agent.h"
#include "cli/console/gate.h"
#include "tests/e2e/computer.h"
#include "tests/e2e/scripted_agent.h"
#include "tests/e2e/signed_app.h"

namespace ferrolune::testing {
namespace {

// Both drives are called Photos, but only b is here, so a command that takes a drive by name has
// to choose: `drives skip Photos` ends up sending id b. The note in `hold` and the notes of the
// drives are printed word for word, so changing them here changes the output the cases expect.
const std::string kStatus =
    R"({"state":"idle","hold":{"note":"You've blocked Cafe, so backups are waiting for another )"
    R"(network. They start again by themselves.","reason":"blocked_network","until":null},)"
    R"("blocked_networks":[{"id":"net-a","name":"Cafe"}],)"
    R"("drives":[{"id":"a","name":"Photos","here":false,"note":"Photos was last connected on 1 Mar 2026."},)"
    R"({"id":"b","name":"Photos","here":true,"note":"Photos is in your backup."}],)"
    R"("quiet_hours":{"start":"22:00","end":"07:00"}})";
// The same text as the note in `hold` above, plus the newline the command adds. The two must be
// kept in step.
const std::string kCafeNote =
    "You've blocked Cafe, so backups are waiting for another network. They start again by "
    "themselves.\n";

// The cases fill this by position, so a new field in the middle would shift every table.
// `requests` is the exact list the agent must receive, in order; an empty list means that the
// command must not contact it at all.
struct Case {
  std::vector<std::string> args;
  std::string status;  // the agent's status reply
  std::string change;  // its reply to the change
  std::vector<std::string> requests;
  int exit;
  std::string out;
  std::string err;
};

class Surroundings : public Computer {
 protected:
  // A skip inside the base SetUp returns only from that function, so it has to be asked about here
  // before `user_` is dereferenced.
  void SetUp() override {
    Computer::SetUp();
    if (IsSkipped()) return;
    app_.emplace(*user_);
  }
  // Runs the case through the app, or from a script when `from_script`.
  void expect(const Case& c, bool from_script = false) {
    // Each request other than a status one gets the reply to the change, including one with no
    // `cmd`. The handler holds `c` by reference, which is fine because the agent is gone before
    // `expect` returns.
    ScriptedAgent agent(*user_, [&](const json::Value& request) {
      return request.value("cmd", "") == "status" ? c.status : c.change;
    });
    RunResult r = from_script ? run_with_input(*user_, c.args, "") : app_->run(c.args);
    const std::string what = c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(r.status, c.exit) << what << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    // Compared as text, so spacing and key order count as well as the number of requests.
    EXPECT_EQ(agent.request_lines(), c.requests) << what;
  }
  std::optional<SignedApp> app_;
};

const std::string kAskStatus = R"({"cmd":"status"})";

TEST_F(Surroundings, AnyoneMayLook) {
  // The last case replies with an empty object: a status without `drives` reads like one with an
  // empty list, and the command still succeeds.
  const Case cases[] = {
      {{"drives"}, kStatus, "", {kAskStatus}, 0,
       "Photos was last connected on 1 Mar 2026.\nPhotos is in your backup.\n", ""},
      {{"network"}, kStatus, "", {kAskStatus}, 0, "Blocked: Cafe\n" + kCafeNote, ""},
      {{"quiet-hours"}, kStatus, "", {kAskStatus}, 0, "Quiet hours are 22:00 to 07:00.\n", ""},
      {{"drives"}, "{}", "", {kAskStatus}, 0,
       "External drives aren't backed up yet, only this computer's own disk.\n", ""},
  };
  for (const Case& c : cases) expect(c, true);
}

TEST_F(Surroundings, OnlyTheAppMayChangeAndNothingIsSentOtherwise) {
  const std::string refused = "Error: " + std::string(main::kNotTheApp) + "\n";
  // Some of these would fail even from the app: `quiet-hours 22:00` lacks an end and `drives add`
  // isn't offered. From a script they get the refusal all the same, so who is asking is settled
  // before the arguments are judged.
  const std::vector<std::vector<std::string>> changes = {
      {"drives", "skip", "Photos"}, {"drives", "add", "Photos"},   {"network", "block"},
      {"network", "unblock", "Cafe"}, {"quiet-hours", "off"},       {"quiet-hours", "22:00"},
      {"quiet-hours", "22:00", "07:00"},
  };
  // With no requests expected, not even the status lookup that `network unblock` and `drives skip`
  // begin with may reach the agent.
  for (const auto& args : changes) expect({args, kStatus, "{}", {}, 1, "", refused}, true);
}

TEST_F(Surroundings, ChangesFromTheApp) {
  const std::string none = R"({"quiet_hours":null})";
  // What is printed comes from the reply to the change, not from the arguments. Unblocking and
  // skipping take two steps: ask for the status, turn the name into an id, then send the id. The
  // match is exact, so `cafe` doesn't find Cafe and the run stops after the status request. With
  // two drives called Photos the one that is here wins; if both are here, nothing is sent.
  // Blocking without a name sends null and leaves the choice of network to the agent.
  const Case cases[] = {
      {{"quiet-hours", "22:00", "07:00"}, kStatus, kStatus,
       {R"({"cmd":"quiet_hours","end":"07:00","start":"22:00"})"}, 0,
       "Quiet hours are 22:00 to 07:00.\n", ""},
      {{"quiet-hours", "off"}, kStatus, none, {R"({"cmd":"quiet_hours"})"}, 0,
       "No quiet hours. Backups run whenever there's something to save.\n", ""},
      {{"quiet-hours", "22:00"}, kStatus, kStatus, {}, 1, "",
       "Error: " + std::string(main::kQuietHoursUsage) + "\n"},
      {{"network", "block", "--name", "Cafe"}, kStatus, kStatus,
       {R"({"cmd":"network_block","name":"Cafe"})"}, 0, "Blocked: Cafe\n" + kCafeNote, ""},
      {{"network", "block"}, kStatus,
       R"({"error":"Ferrolune can't tell which network this is yet. Try again once this computer is connected"})",
       {R"({"cmd":"network_block","name":null})"}, 1, "",
       "Error: Ferrolune can't tell which network this is yet. Try again once this computer is "
       "connected\n"},
      {{"network", "unblock", "Cafe"}, kStatus, R"({"blocked_networks":[],"hold":null})",
       {kAskStatus, R"({"cmd":"network_unblock","id":"net-a"})"}, 0,
       "No networks are blocked.\n", ""},
      {{"network", "unblock", "cafe"}, kStatus, "{}", {kAskStatus}, 1, "",
       "Error: no network is blocked under the name cafe\n"},
      {{"drives", "skip", "Photos"}, kStatus, R"({"drives":[]})",
       {kAskStatus, R"({"cmd":"drive_skip","id":"b"})"}, 0,
       "External drives aren't backed up yet, only this computer's own disk.\n", ""},
      {{"drives", "skip", "Photos"},
       R"({"drives":[{"id":"a","name":"Photos","here":true},{"id":"b","name":"Photos","here":true}]})",
       "{}", {kAskStatus}, 1, "",
       "Error: 2 drives are called Photos. Plug in only the one you mean, then try again\n"},
      {{"drives", "add", "Photos"}, kStatus, kStatus, {}, 1, "",
       "Error: " + std::string(main::kDrivesNotBackedUp) + "\n"},
  };
  for (const Case& c : cases) expect(c);
}

// No ScriptedAgent is made in this test, so nothing answers. Commands that only look get the same
// error as `quiet-hours off`.
TEST_F(Surroundings, WithoutAnAgentNothingCanBeShownOrChanged) {
  const std::string none =
      "Error: the background agent isn't running, so nothing can be changed. Start it with "
      "`ferrolune daemon`, which runs until Ctrl-C, and try again\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"drives"}, {"network"}, {"quiet-hours"}, {"quiet-hours", "off"}}) {
    RunResult r = app_->run(args);
    EXPECT_EQ(r.status, 1) << args.front();
    EXPECT_EQ(r.err, none) << args.front();
  }
}

TEST_F(Surroundings, APersonAtATerminalMayChange) {
  // Given a plain string, the agent gives this one reply to whatever is asked, which is enough as
  // a single request is expected.
  ScriptedAgent agent(*user_, kStatus);
  Terminal t(*user_, {"quiet-hours", "22:00", "07:00"});
  EXPECT_TRUE(t.wait_for("Quiet hours are 22:00 to 07:00.")) << t.screen();
  EXPECT_EQ(t.finish(), 0) << t.screen();
  EXPECT_EQ(agent.request_lines(),
            std::vector<std::string>{R"({"cmd":"quiet_hours","end":"07:00","start":"22:00"})"});
}

// The real agent: quiet hours set from the app land in the settings and
// the agent shows them to anyone; no drive is backed up yet.
TEST_F(Surroundings, WithTheRealAgent) {
  ASSERT_EQ(init_local(home() / "Backups/ferrolune").size(), 24u) << last_screen_;
  give_home_to(*user_);
  // Started from the bundle, as the app's agent is: it takes the front end
  // the app runs for the app.
  Terminal agent(*user_, {app_->agent().string(), "daemon"}, user_->base_env());
  // Commands run before the agent answers would fail with the error for a missing agent, so this
  // wait has to come first.
  ASSERT_TRUE(agent_answers());

  // The end is typed without its leading zero and comes back as 07:00.
  RunResult set = app_->run({"quiet-hours", "22:00", "7:00"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Quiet hours are 22:00 to 07:00.\n");
  // The window is kept in minutes since midnight: 22:00 is 22 * 60 = 1320 and 7:00 is 420. The end
  // may be smaller than the start, which makes the window run past midnight.
  EXPECT_EQ(settings().quiet_hours, (config::Window{{22 * 60}, {7 * 60}}));
  // Run from a script, so this also shows that reading needs neither the app nor a terminal with
  // the real agent.
  RunResult shown = run_with_input(*user_, {"quiet-hours"}, "");
  EXPECT_EQ(shown.out, "Quiet hours are 22:00 to 07:00.\n") << shown.err;
  // An equal start and end is an error, not a way to say all day or never.
  RunResult equal = app_->run({"quiet-hours", "22:00", "22:00"});
  EXPECT_EQ(equal.status, 1);
  EXPECT_EQ(equal.err,
            "Error: quiet hours need a different start and end. To turn them off, use `ferrolune "
            "quiet-hours off`\n");
  RunResult drives = run_with_input(*user_, {"drives"}, "");
  EXPECT_EQ(drives.out, "External drives aren't backed up yet, only this computer's own disk.\n")
      << drives.err;

  ::kill(agent.pid(), SIGTERM);
  // 143 is 128 + 15, the usual status for an end by SIGTERM.
  EXPECT_EQ(agent.finish(), 143);
}

}  // namespace
}  // namespace ferrolune::testing
