// Requests to the account service and the reading of its answers: statuses
// and bodies, rewording of a refused token, the checks of what a person
// types, the billing page and finishing a move.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "core/json/json_writer.h"
#include "core/store/cloud_service.h"
#include "tests/support/scripted_server.h"

namespace ferrolune::store::cloud {
namespace {

using testing::ScriptedAnswer;
using testing::ScriptedServer;
using std::chrono::milliseconds;

// Builds an answer whose body arrived whole; the tests for cut or broken bodies set those fields
// afterwards.
http::Answer answer(uint16_t status, std::string body) {
  http::Answer a;
  a.status = status;
  a.body = Bytes(body.begin(), body.end());
  return a;
}

enum class Kind { Value, Refused, Unwell, TooMuchToday };

// The status alone picks the kind: 200 is a value, 429 is TooMuchToday, the other 4xx rows are
// Refused, and the rest, even 201 and 302, are Unwell. The body only supplies the message, and
// only when it is an object whose "error" is a string with more than blanks in it. Otherwise
// kCouldNot is used.
TEST(ReadAnswer, StatusesAndBodies) {
  struct Case {
    uint16_t status;
    std::string body;
    Kind kind;
    std::string want;  // the value as compact JSON, or the failure's message
  };
  // A 200 whose body isn't one whole JSON text gives null and not a failure, so callers must check
  // for the member they need. Text after a complete object, as in the fourth row, spoils the whole
  // body.
  const Case cases[] = {
      {200, R"({"b":[1,2],"a":"x"})", Kind::Value, R"({"a":"x","b":[1,2]})"},
      {200, "", Kind::Value, "null"},
      {200, "<html>not json</html>", Kind::Value, "null"},
      {200, R"({"a":1} trailing)", Kind::Value, "null"},
      {200, R"({"a":)", Kind::Value, "null"},
      {503, R"({"error":"down for upkeep"})", Kind::Unwell, "down for upkeep"},
      {500, "", Kind::Unwell, std::string(kCouldNot)},
      {404, "<html>gone</html>", Kind::Refused, std::string(kCouldNot)},
      {400, R"({"error":5})", Kind::Refused, std::string(kCouldNot)},
      {401, R"({"error":"sign in again"})", Kind::Refused, "sign in again"},
      {402, R"({"error":"the subscription ended"})", Kind::Refused, "the subscription ended"},
      {429, R"({"error":"that's enough for today"})", Kind::TooMuchToday, "that's enough for today"},
      {429, "", Kind::TooMuchToday, std::string(kCouldNot)},
      {201, R"({"error":"made"})", Kind::Unwell, "made"},
      {302, "", Kind::Unwell, std::string(kCouldNot)},
      {507, R"({"error":"the account is full"})", Kind::Unwell, "the account is full"},
      {503, R"(["error","not an object"])", Kind::Unwell, std::string(kCouldNot)},
      // An empty or blank text would leave the person an "Error: " and nothing.
      {503, R"({"error":""})", Kind::Unwell, std::string(kCouldNot)},
      {403, R"({"error":" \t\n"})", Kind::Refused, std::string(kCouldNot)},
      {429, R"({"error":""})", Kind::TooMuchToday, std::string(kCouldNot)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.status << " " << c.body);
    auto got = read_answer(answer(c.status, c.body));
    if (c.kind == Kind::Value) {
      ASSERT_TRUE(got) << got.error().full();
      EXPECT_EQ(json::write_compact(*got), c.want);
      continue;
    }
    ASSERT_FALSE(got);
    const Error& e = got.error();
    EXPECT_EQ(e.full(), c.want);  // no context text
    // The three checks together make the kinds exclusive: an error of one kind must not also
    // answer to another.
    EXPECT_EQ(e.is<Refused>(), c.kind == Kind::Refused);
    EXPECT_EQ(e.is<Unwell>(), c.kind == Kind::Unwell);
    EXPECT_EQ(e.is<TooMuchToday>(), c.kind == Kind::TooMuchToday);
    if (c.kind == Kind::Refused) {
      // A refusal carries its status, which later code needs to tell a 401 from the others.
      EXPECT_EQ(e.root_as<Refused>()->status, c.status);
    }
  }
}

// The first body is complete JSON, yet the cut mark alone makes it null. In the second the status
// still makes it a failure, but the text of a body that broke off isn't shown to the person, so
// the message falls back to kCouldNot.
TEST(ReadAnswer, ABodyCutShortOrTooLongReadsAsNull) {
  http::Answer cut = answer(200, R"({"a":1})");
  cut.cut = true;
  EXPECT_TRUE(read_answer(cut)->is_null());
  http::Answer broken = answer(503, R"({"error":"half"})");
  broken.body_failure = Error::text("connection reset");
  EXPECT_EQ(read_answer(broken).error().message(), kCouldNot);
}

TEST(PostJson, OversizedAnswersOverTheWireReadAsNull) {
  ScriptedServer server;
  // A JSON text of exactly the limit reads; one byte more does not.
  std::string at_limit = "\"" + std::string(kAnswerLimit - 2, 'x') + "\"";
  // The limit counts the bytes of the body, quotes included: 2 quotes and kAnswerLimit - 2 letters
  // make exactly the limit. The next answer has one letter more and is one byte over. Answers are
  // given out in the order they were queued.
  server.queue(ScriptedAnswer::text(200, at_limit));
  server.queue(ScriptedAnswer::text(200, "\"" + std::string(kAnswerLimit - 1, 'x') + "\""));
  auto agent = make_agent();
  auto fits = post_json(*agent, server.base_url() + "/v1/x", std::nullopt, json::Value::object());
  ASSERT_TRUE(fits) << fits.error().full();
  EXPECT_EQ(fits->get<std::string>().size(), kAnswerLimit - 2);
  auto over = post_json(*agent, server.base_url() + "/v1/x", std::nullopt, json::Value::object());
  // Too long an answer still counts as an answer: the call succeeds with null, just as for a body
  // that isn't JSON.
  ASSERT_TRUE(over) << over.error().full();
  EXPECT_TRUE(over->is_null());
}

TEST(PostJson, SendsCompactSortedJsonWithItsHeaders) {
  ScriptedServer server;
  server.queue(ScriptedAnswer::text(200, "{}"), 2);
  auto agent = make_agent();
  json::Value body{{"zeta", nullptr}, {"alpha", {{"b", 1}, {"a", "ä"}}}, {"mid", json::Value::array()}};
  ASSERT_TRUE(post_json(*agent, server.base_url() + "/v1/x", "tok en", body));
  ASSERT_TRUE(post_json(*agent, server.base_url() + "/v1/y", std::nullopt, json::Value::object()));
  auto requests = server.wait_for(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/x");
  EXPECT_EQ(requests[0].body, R"({"alpha":{"a":"ä","b":1},"mid":[],"zeta":null})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok en");
  EXPECT_EQ(requests[1].body, "{}");
  // A header that wasn't sent reads as an empty string here, so without a token there is no
  // authorization header, not one with an empty token.
  EXPECT_EQ(requests[1].header("authorization"), "");
  EXPECT_EQ(requests[1].header("content-type"), "application/json; charset=utf-8");
}

// A token is sent in a header of its own; one that could end that header
// and add others is never sent.
TEST(PostJson, ATokenThatCouldAddHeadersIsNotSent) {
  ScriptedServer server;
  server.queue(ScriptedAnswer::text(200, "{}"), 2);
  auto agent = make_agent();
  // The third token gives its length because a plain literal would end at the NUL and leave just
  // "t". The last holds an "é", two bytes outside ASCII, which is refused like the control
  // characters.
  for (std::string_view token : {std::string_view("tok\r\nx-injected: yes"), std::string_view("tok\n"),
                                 std::string_view("t\0k", 3), std::string_view("t\u00e9")}) {
    auto got = post_json(*agent, server.base_url() + "/v1/x", token, json::Value::object());
    ASSERT_FALSE(got) << token;
    EXPECT_EQ(got.error().full(), "the token holds characters that can't go in a request, so nothing was sent");
  }
  // The check comes before any connection is used, so not one of the four calls reached the
  // server.
  EXPECT_TRUE(server.requests().empty());
  // Tab, space and printable ASCII are allowed; the rule must not grow so strict that it turns
  // these away.
  ASSERT_TRUE(post_json(*agent, server.base_url() + "/v1/x", "tok\tand-all ~printable!", json::Value::object()));
}

TEST(PostJson, ATransportFailureNamesTheUrl) {
  // The temporary server is gone at the end of this statement, which leaves a port number where a
  // connection is refused at once.
  uint16_t closed = ScriptedServer().port();  // nothing listens there now
  std::string url = fmt::format("http://127.0.0.1:{}/v1/sign", closed);
  auto agent = make_agent();
  auto got = post_json(*agent, url, "t", json::Value::array());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "reaching " + url);
  // The address is context around the real cause, so there are at least two links in the chain. It
  // must not look like a refusal by the service, as nobody answered.
  EXPECT_GE(got.error().size(), 2u);
  EXPECT_EQ(find_refused(got.error()), nullptr);
}

TEST(PostJson, TheWholeCallIsLimited) {
  ScriptedServer server;
  // The answer would take 10 seconds against a limit of 200 milliseconds for the call, so it is
  // the limit that ends it. A timeout is reported like any other failure to reach the address.
  ScriptedAnswer slow = ScriptedAnswer::text(200, "{}");
  slow.delay = milliseconds(10'000);
  server.queue(slow);
  auto agent = make_agent(ServiceSeams{milliseconds(200)});
  auto got = post_json(*agent, server.base_url() + "/v1/usage", "t", json::Value::object());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "reaching " + server.base_url() + "/v1/usage");
}

TEST(RewordUnauthorized, OnlyARootRefusalOf401) {
  const std::string text = "moved";
  Error refused = Error::of(Refused{401, "sign in"});
  // Context added on the way up doesn't hide the refusal, and the new text replaces all of it,
  // "opening" included. The error remains a Refused with status 401, so code that looks at the
  // status keeps working.
  Error got = reword_unauthorized(Error::of(Refused{401, "sign in"}).context("opening"), text);
  EXPECT_EQ(got.full(), text);
  EXPECT_EQ(got.root_as<Refused>()->status, 401);
  // These must come through unchanged: another status, an Unwell whose text merely reads "401",
  // and a 401 that was attached as the cause of some other error.
  for (Error kept : {Error::of(Refused{403, "no"}), Error::of(Unwell{"401"}),
                     Error::text("outer").caused_by(refused)}) {
    EXPECT_EQ(reword_unauthorized(kept, text).full(), kept.full());
  }
}

// Runs a check over a table: each text gives `want`, or fails with `bad`
// when `want` is empty.
struct Checked {
  std::string text;
  std::string want;
};
// Takes the check as a function pointer so that both tables share it. An empty `want` stands for
// failure, so a check that succeeds with an empty string can't be expressed. A failed ASSERT
// leaves this helper and so skips the rest of the table, though not the test that called it.
void expect_checks(Result<std::string> (*check)(std::string_view), std::span<const Checked> cases,
                   std::string_view bad) {
  for (const Checked& c : cases) {
    auto got = check(c.text);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().full(), bad);
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(CheckEmail, Table) {
  constexpr std::string_view kBad = "that doesn't look like an email address, so it wasn't sent";
  // "@example.com" is 12 characters, so this is 242 letters and the whole address is exactly 254.
  // One more letter makes 255, which is refused.
  std::string local_254(254 - std::string_view("@example.com").size(), 'a');
  // Space around the address is dropped, also U+3000 and U+00A0, but space inside it is an error
  // and isn't repaired. Upper and lower case stay as typed. The part after the single @ needs a
  // dot, and no empty piece before, between or after its dots.
  const Checked cases[] = {
      {"  Anna.Berg@Example.COM \t\n", "Anna.Berg@Example.COM"},
      {"\u3000a@b.co\u00a0", "a@b.co"},
      {local_254 + "@example.com", local_254 + "@example.com"},
      {"a" + local_254 + "@example.com", ""},
      {"@example.com", ""},
      {"a@b@example.com", ""},
      {"a@localhost", ""},
      {"a@example..com", ""},
      {"a@.example.com", ""},
      {"a@example.com.", ""},
      {"an na@example.com", ""},
      {"anna@exa\u00a0mple.com", ""},
      {"", ""},
  };
  expect_checks(check_email, cases, kBad);
}

TEST(CheckCode, Table) {
  constexpr std::string_view kBad =
      "that doesn't look like a code, so it wasn't sent. It's six digits, or the longer code in the email";
  // Three shapes pass: six digits, 32 hex digits, and six digits, a dash and 16 hex digits. Spaces
  // are taken out from between the six digits, but only from the ends of the 32. The row with
  // seven digits before the dash has 15 after it, so its length of 23 is right and the place of
  // the dash must be checked as well.
  const Checked cases[] = {
      {" 123 456\t", "123456"},
      {"1 2 3 4 5 6", "123456"},
      {"12345", ""},
      {"1234567", ""},
      {"12345a", ""},
      {"0123456789ABCDEF0123456789abcdef", "0123456789ABCDEF0123456789abcdef"},
      {" 0123456789ABCDEF0123456789abcdef ", "0123456789ABCDEF0123456789abcdef"},
      {"0123456789ABCDEF0123456789abcdeg", ""},
      {"0123456789ABCDEF 0123456789abcdef", ""},
      {"123456-0123456789abcdef", "123456-0123456789abcdef"},
      {"123456-0123456789abcde", ""},
      {"123456-0123456789abcdef0", ""},
      {"12a456-0123456789abcdef", ""},
      {"1234567-123456789abcdef", ""},
      {"", ""},
  };
  expect_checks(check_code, cases, kBad);
}

TEST(RequestCode, SendsTheCheckedAddressToTheTrimmedBase) {
  ScriptedServer server;
  // The status is all that counts here: a body that isn't JSON still means the code was requested.
  server.queue(ScriptedAnswer::text(200, "not even json"));
  ASSERT_TRUE(request_code(server.base_url() + "///", "  Anna@Example.com "));
  auto requests = server.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/v1/auth/start");
  EXPECT_EQ(requests[0].body, R"({"email":"Anna@Example.com"})");
  EXPECT_EQ(requests[0].header("authorization"), "");

  // A bad address is never sent; a 401 is not reworded.
  EXPECT_FALSE(request_code(server.base_url(), "anna"));
  // Queued only after the bad address was tried, so the count of two at the end is the first
  // request and this one. The service's own words are kept, since no token was sent that a 401
  // could be about.
  server.queue(ScriptedAnswer::text(401, R"({"error":"no such account"})"));
  auto refused = request_code(server.base_url(), "anna@example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "no such account");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(BillingPage, AcceptsOnlyThePaymentProvidersPages) {
  constexpr std::string_view kNotTheirs = "the service gave a page that isn't Stripe's, so it wasn't opened";
  struct Case {
    uint16_t status;
    std::string body;
    std::string want;  // the address, or the failure's message
    bool ok;
  };
  // The address must start with one of two exact hosts over https, followed at once by a slash.
  // Without the slash, checkout.stripe.com.example.net would match as well. A port, a user name, a
  // capital letter or a further subdomain each make it another address. In the last two rows a 401
  // is reworded to kNotConnected, while a 403 keeps the service's text.
  const Case cases[] = {
      {200, R"({"url":"https://checkout.stripe.com/c/pay/cs_1"})", "https://checkout.stripe.com/c/pay/cs_1", true},
      {200, R"({"url":"https://checkout.stripe.com/"})", "https://checkout.stripe.com/", true},
      {200, R"({"url":"https://billing.stripe.com/p/session/x"})", "https://billing.stripe.com/p/session/x", true},
      {200, R"({"url":"http://checkout.stripe.com/c/pay"})", std::string(kNotTheirs), false},
      {200, R"({"url":"https://checkout.stripe.com:443/c/pay"})", std::string(kNotTheirs), false},
      {200, R"({"url":"https://checkout.stripe.com"})", std::string(kNotTheirs), false},
      {200, R"({"url":"https://Checkout.stripe.com/c"})", std::string(kNotTheirs), false},
      {200, R"({"url":"https://user@checkout.stripe.com/c"})", std::string(kNotTheirs), false},
      {200, R"({"url":"https://checkout.stripe.com.example.net/"})", std::string(kNotTheirs), false},
      {200, R"({"url":"https://evil.checkout.stripe.com/"})", std::string(kNotTheirs), false},
      {200, R"({"url":5})", "the service gave no page to go to", false},
      {200, "", "the service gave no page to go to", false},
      {401, R"({"error":"unknown device"})", std::string(kNotConnected), false},
      {403, R"({"error":"not your account"})", "not your account", false},
  };
  // One server serves all rows. Each row queues one answer and makes one call, so they stay in
  // step, and the first request stands for the rest when they are examined at the end.
  ScriptedServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    server.queue(ScriptedAnswer::text(c.status, c.body));
    auto got = billing_page(server.base_url(), "dev");
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().full();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().full(), c.want);
    }
  }
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/v1/billing");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer dev");
}

TEST(FinishInherit, ChallengesAndFailures) {
  keys::Keys keys = keys::Keys::generate();
  // 64 bytes are 128 hex digits, the longest challenge accepted below. The third row adds "ab" for
  // a 65th byte and is refused.
  std::string hex64 = hex::encode(Bytes(64, 0xab));
  struct Case {
    std::vector<ScriptedAnswer> answers;
    std::string want;  // empty: success
  };
  auto ok = [](std::string body) { return ScriptedAnswer::text(200, std::move(body)); };
  // Each row lists as many answers as there should be requests. A challenge that is too long,
  // isn't hex or isn't a string has just one, because no proof may be sent for it. An empty
  // challenge is still proved. A 401 at either step gives kMoveUnfinished, while a 403 keeps the
  // service's text.
  const Case cases[] = {
      {{ok(R"({"challenge":")" + hex64 + R"("})"), ok("")}, ""},
      {{ok(R"({"challenge":""})"), ok("{}")}, ""},
      {{ok(R"({"challenge":")" + hex64 + R"(ab"})")}, "the service asked for more than a challenge"},
      {{ok(R"({"challenge":"abc"})")}, "the service asked something that isn't hex: Odd number of digits"},
      {{ok(R"({"challenge":"zz"})")},
       "the service asked something that isn't hex: Invalid character 'z' at position 0"},
      {{ok(R"({"challenge":7})")}, "the service asked nothing"},
      {{ScriptedAnswer::text(401, R"({"error":"unknown"})")}, std::string(kMoveUnfinished)},
      {{ok(R"({"challenge":"00"})"), ScriptedAnswer::text(401, "")}, std::string(kMoveUnfinished)},
      {{ok(R"({"challenge":"00"})"), ScriptedAnswer::text(403, R"({"error":"that proof doesn't hold"})")},
       "that proof doesn't hold"},
  };
  for (const Case& c : cases) {
    // A new server for each row starts the request count at zero, which the comparison with the
    // number of answers relies on.
    ScriptedServer server;
    for (const auto& a : c.answers) server.queue(a);
    auto got = finish_inherit(server.base_url(), "dev", keys);
    SCOPED_TRACE(c.want);
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().full();
      auto requests = server.wait_for(2);
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[0].target, "/v1/devices/inherit/challenge");
      EXPECT_EQ(requests[0].body, "{}");
      EXPECT_EQ(requests[1].target, "/v1/devices/inherit/confirm");
      // Cuts the challenge out of the scripted body: {"challenge":" is 14 characters and "} is 2,
      // together 16. For the long row that is 144 - 16 = 128 digits, and for the empty one 16 - 16
      // = 0.
      std::string challenge_hex = c.answers[0].body.substr(14, c.answers[0].body.size() - 16);
      // The proof is made over the decoded bytes, not the hex text. Computing it again here works
      // only as long as the same keys and challenge give the same proof.
      std::string proof = hex::encode(keys.prove(hex::decode(challenge_hex).value()));
      EXPECT_EQ(requests[1].body, R"({"proof":")" + proof + R"("})");
      EXPECT_EQ(requests[1].header("authorization"), "Bearer dev");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().full(), c.want);
      // Shows that the exchange stops at the first failure: after a bad challenge or a refusal no
      // further request goes out.
      EXPECT_EQ(server.requests().size(), c.answers.size());
    }
  }
}

}  // namespace
}  // namespace ferrolune::store::cloud
