// Signing in to the account service from the command line, against the fake
// service on loopback: the app's sign-in and listing, the e-mailed code,
// two-step sign-in at a terminal, and the chooser of which computer to take
// over.
#include <gtest/gtest.h>

#include "cli/commands/account_computers.h"
#include "core/json/json_reader.h"
#include "core/state/save.h"
#include "tests/e2e/front_end.h"
#include "tests/support/account_service.h"

namespace ferrolune {
namespace {

using testing::FakeAccountService;
using testing::Terminal;
using testing::ThrowawayUser;
using store::cloud::DeviceInfo;

// Tests sign-in at two levels. pick_computer and chosen_number are called directly with tables of
// inputs and expected results, which needs neither a user nor a service. The other tests run
// commands as a throwaway user against the FakeAccountService in the SignInCommands fixture: run()
// passes input and collects the output, while the TwoStep tests answer questions at a Terminal.
// Expected ids and listings follow from the accounts and the device added in SetUp, and the
// service keeps its state from one command to the next within a test.
const std::string kVerifier(64, 'a');

TEST(ChooseComputer, WhichOfTheAccountsComputers) {
  const std::vector<DeviceInfo> two{{"d1", "Work", 1, 2}, {"d2", "Home", 3, 4}};
  const std::vector<DeviceInfo> one{{"d1", "Work", 1, 2}};
  struct Case {
    const std::vector<DeviceInfo>* list;
    std::optional<std::string> wanted;
    std::string result;  // an id or the failure
  };
  // These calls pass true as the last argument, so the list and the wanted id must settle the
  // choice without a question. One computer needs no id, two without an id is a failure, and ids
  // match exactly, so `D1` doesn't find `d1`.
  const Case cases[] = {
      {&two, "d2", "d2"},
      {&two, "d3", "that computer isn't on this account"},
      {&two, std::nullopt, "this account has more than one computer, so say which"},
      {&one, std::nullopt, "d1"},
      {&one, "d1", "d1"},
      {&one, "D1", "that computer isn't on this account"},
      {nullptr, std::nullopt, "this account has no backups yet"},
  };
  const std::vector<DeviceInfo> none;
  for (const Case& c : cases) {
    // A null list in the table stands for an account with no computers, and `none` takes its place
    // in the call.
    auto got = main::pick_computer(c.list ? *c.list : none, c.wanted, true);
    EXPECT_EQ(got ? got->id : got.error().full(), c.result) << c.wanted.value_or("-");
  }
  // At a terminal one computer is taken without a question, and an id is
  // not consulted.
  auto person = main::pick_computer(one, "d9", false);
  ASSERT_TRUE(person);
  // The same unknown id would be a failure if the last argument were true.
  EXPECT_EQ(person->id, "d1");
}

TEST(ChooseComputer, TheNumberAPersonTypes) {
  struct Case {
    std::string answer;
    std::string result;
  };
  // The list has two entries, counted from 1. So 0 and 3 are read as numbers but fall outside it,
  // while -1, a lone plus sign and `1 2` aren't accepted as numbers at all. The long run of nines
  // is too big for 64 bits and gets the same answer as text, not a wrapped value that might land
  // on the list.
  const Case cases[] = {
      {"2", "2"}, {"+2", "2"}, {"1", "1"},
      {"0", "that's not on the list"}, {"3", "that's not on the list"},
      {"-1", "enter a number"}, {"two", "enter a number"}, {"+", "enter a number"},
      {"", "enter a number"}, {"1 2", "enter a number"},
      {"99999999999999999999999", "enter a number"},
  };
  for (const Case& c : cases) {
    auto got = main::chosen_number(c.answer, 2);
    EXPECT_EQ(got ? std::to_string(*got) : got.error().full(), c.result) << c.answer;
  }
}

// Gives each test its own service and user, so devices, sessions and two-step changes don't carry
// over from one test to another.
class SignInCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so user_ stays empty and the test body, which dereferences
    // it, isn't run.
    if (!ThrowawayUser::possible()) GTEST_SKIP() << "needs root to make a throwaway user";
    user_.emplace();
    service_.add_account("solo@example.com");
    service_.add_account("two@example.com", true);
    // Only solo has a computer, which the tests expect back as `d1`. The other account has
    // two-step sign-in on and an empty listing.
    service_.add_device("solo@example.com", "Work Mac", kVerifier);
  }
  // Adds the fake service's address to the end of every command, so tests list just the arguments
  // they are about.
  testing::RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> all = args;
    all.push_back("--cloud");
    all.push_back(service_.api());
    return testing::run_with_input(*user_, all, input);
  }
  // Builds the JSON the app would send. Values go in unescaped, so they must not contain quotes or
  // backslashes. Without `second` the key is left out altogether, which is how a test asks what
  // happens before the second step is known.
  static std::string answers(const std::string& email, const std::string& code,
                             std::optional<std::string> second = std::nullopt) {
    std::string text = "{\"email\":\"" + email + "\",\"code\":\"" + code + "\"";
    if (second) text += ",\"second\":\"" + *second + "\"";
    return text + "}";
  }

  // The tests start nothing at this storage address; signing in, listing computers and two-step
  // changes are answered by the service itself.
  FakeAccountService service_{"http://127.0.0.1:9", "bucket"};
  // Optional, so that the user is made only after SetUp has found that it is possible.
  std::optional<ThrowawayUser> user_;
};

TEST_F(SignInCommands, TheAppsSignIn) {
  const std::string code(FakeAccountService::kCode), second(FakeAccountService::kSecondCode);
  auto solo = run({"sign-in"}, answers("solo@example.com", code));
  ASSERT_EQ(solo.status, 0) << solo.err;
  // The session's value isn't known ahead, so the output is checked from both ends around it. The
  // rest is compared as text, which makes the order of the JSON keys matter.
  EXPECT_TRUE(solo.out.starts_with(
      "{\"computers\":[{\"id\":\"d1\",\"last_seen\":1700000000,\"name\":\"Work Mac\",\"stored_bytes\":0}],"
      "\"session\":\"session-"))
      << solo.out;
  EXPECT_TRUE(solo.out.ends_with("\"}\n"));

  struct Case {
    std::string input;
    int status;
    std::string out, err;
  };
  // A missing second step is not a failure: the command exits with 0 and says second_step, so the
  // app can ask for it and run again. A wrong code of either kind exits with 1 and prints nothing
  // on standard output.
  const Case cases[] = {
      {answers("two@example.com", code), 0, "{\"second_step\":true}\n", ""},
      {answers("two@example.com", code, "000000"), 1, "",
       "Error: that second-step code isn't right\n"},
      {answers("solo@example.com", "999999"), 1, "", "Error: that code isn't the one we sent\n"},
      {"{\"email\":\"solo@example.com\"}", 1, "", ""},
  };
  for (const Case& c : cases) {
    auto r = run({"sign-in"}, c.input);
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
    // An empty `err` in the table means the error text isn't compared, not that it must be empty.
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.input;
    }
  }
  auto both = run({"sign-in"}, answers("two@example.com", code, second));
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_TRUE(both.out.starts_with("{\"computers\":[],\"session\":\"session-")) << both.out;

  // The listing fails: the session still comes back, with no computers.
  service_.script("/v1/devices", testing::ScriptedAnswer::text(503, "busy"), 3);
  auto unlisted = run({"sign-in"}, answers("solo@example.com", code));
  EXPECT_EQ(unlisted.status, 0) << unlisted.err;
  // null means the listing failed, while the empty list above means an account with no computers.
  // The app can tell them apart and needn't ask for a new code.
  EXPECT_TRUE(unlisted.out.starts_with("{\"computers\":null,\"session\":\"session-")) << unlisted.out;
}

TEST_F(SignInCommands, TheAppsComputerListing) {
  // Takes a session straight from the service, so this test doesn't depend on the sign-in command.
  const std::string session = service_.sign_in("solo@example.com");
  struct Case {
    std::string input;
    int status;
    std::string out, err;
  };
  // An absent session and one the service doesn't know get different messages. For the misspelt
  // key, only the exit status and the empty output are checked.
  const Case cases[] = {
      {"{\"session\":\"" + session + "\"}", 0,
       "{\"computers\":[{\"id\":\"d1\",\"last_seen\":1700000000,\"name\":\"Work Mac\",\"stored_bytes\":0}]}\n",
       ""},
      {"{}", 1, "", "Error: sign in first\n"},
      {"{\"session\":\"gone\"}", 1, "", "Error: please sign in again\n"},
      {"{\"sesion\":\"x\"}", 1, "", ""},
  };
  for (const Case& c : cases) {
    auto r = run({"computers"}, c.input);
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << c.input;
    }
  }
}

TEST_F(SignInCommands, RequestCodeTakesTheAddressFromTheLineOrInput) {
  auto given = run({"request-code", "--email", "new@example.com"});
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.out, "");
  auto typed = run({"request-code"}, "  typed@example.com  \n");
  EXPECT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(typed.err, "");  // the question is empty
  auto sent = service_.requests_to("/v1/auth/start");
  // Must stop the test when the count is wrong, since the next lines index both requests.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].body.find("\"new@example.com\""), std::string::npos);
  // The quotes are part of the search, so it matches only if the spaces and the newline around the
  // typed address were removed.
  EXPECT_NE(sent[1].body.find("\"typed@example.com\""), std::string::npos);
}

class TwoStep : public SignInCommands {
 protected:
  // Saves settings directly instead of running a set-up, with just the store differing between
  // tests. The home is handed over last, because the test process has written into it.
  void with_store(config::StoreConfig store) {
    config::Config settings;
    settings.store = std::move(store);
    settings.host = "mac";
    settings.sources = {user_->home()};
    ASSERT_TRUE(config::save(settings, user_->home()));
    testing::give_home_to(*user_);
  }
  // Waits for each question before typing, so that an answer can't arrive ahead of the question it
  // belongs to. The ASSERT macros return from the function they are in, which is why this returns
  // void.
  void sign_in(Terminal& t, const std::string& email) {
    ASSERT_TRUE(t.wait_for("Email: ")) << t.screen();
    t.type(email + "\n");
    ASSERT_TRUE(t.wait_for("We sent you a code. Enter it: ")) << t.screen();
    t.type(std::string(FakeAccountService::kCode) + "\n");
  }
};

TEST_F(TwoStep, OnAndOffAtATerminal) {
  with_store(config::CloudStore{service_.api(), "device-token"});
  {
    Terminal t(*user_, {"two-step", "on"});
    sign_in(t, "solo@example.com");
    // The link is matched only as far as its scheme; what follows isn't checked.
    ASSERT_TRUE(t.wait_for("Add this to your authenticator app:\r\n\r\n  JBSWY3DPEHPK3PXP\r\n\r\n"
                           "Or open this link on your phone:\r\n\r\n  otpauth://"))
        << t.screen();
    ASSERT_TRUE(t.wait_for("Enter the 6 digits it shows: ")) << t.screen();
    t.type(std::string(FakeAccountService::kSecondCode) + "\n");
    ASSERT_TRUE(t.wait_for(
        "Two-step sign-in is on. Keep these recovery codes somewhere safe. Each works once, if "
        "you lose your phone, and they won't be shown again:\r\n\r\n"
        "  0123456789abcdef0123456789abcdef\r\n  fedcba9876543210fedcba9876543210\r\n\r\n"
        "This protects your account. Your backup is protected by your 24 words either way.\r\n"))
        << t.screen();
    // Two-step sign-in now stays on for this account in the service, and the two runs below depend
    // on that.
    EXPECT_EQ(t.finish(), 0);
  }
  {
    // Now the sign-in asks for the second step; an empty answer ends it.
    Terminal t(*user_, {"two-step", "off"});
    sign_in(t, "solo@example.com");
    ASSERT_TRUE(t.wait_for("Enter the 6 digits from your authenticator app, or a recovery code: "))
        << t.screen();
    t.type("\n");
    EXPECT_EQ(t.finish(), 1);
    // Searched for within the screen, because the questions and the typed answers come before it.
    EXPECT_NE(t.screen().find("Error: this account has two-step sign-in on, and that step was "
                              "left empty. Sign in from Terminal with `ferrolune recover --cloud " +
                              service_.api() + "`, which asks for it"),
              std::string::npos)
        << t.screen();
  }
  Terminal t(*user_, {"two-step", "off"});
  sign_in(t, "solo@example.com");
  // The same question is answered twice: first to finish signing in, then to turn two-step sign-in
  // off.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(t.wait_for("Enter the 6 digits from your authenticator app, or a recovery code: "))
        << t.screen();
    t.type(std::string(FakeAccountService::kSecondCode) + "\n");
  }
  ASSERT_TRUE(t.wait_for("Two-step sign-in is off.\r\n")) << t.screen();
  EXPECT_EQ(t.finish(), 0);
}

TEST_F(TwoStep, ABackupWithoutAnAccountAsksNothing) {
  with_store(config::LocalStore{user_->home() / "backup", false});
  Terminal t(*user_, {"two-step", "on"});
  EXPECT_EQ(t.finish(), 1);
  // Comparing the whole screen shows that the refusal came before any question, `Email: `
  // included.
  EXPECT_EQ(t.screen(),
            "Error: this backup doesn't use a Ferrolune account, so there's nothing to sign in "
            "to\r\n");
}

}  // namespace
}  // namespace ferrolune
