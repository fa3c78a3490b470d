// The account session against the fake account service: signing in with
// and without a second step, the device list and its retries, adding and
// taking over devices, and the proof that finishes a move.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/error_kinds.h"
#include "base/hex.h"
#include "core/store/cloud_session.h"
#include "core/store/cloud_signer.h"
#include "tests/support/account_service.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/key_copy.h"

namespace ferrolune::store::cloud {
namespace {

using std::chrono::milliseconds;
using testing::FakeAccountService;
using testing::ScriptedAnswer;

// Drives Session and the free functions beside it through a FakeAccountService, then checks both
// what the call returned and what the service recorded of the request. The fake answers from its
// own accounts and devices unless a test scripts an answer first, and a scripted answer is spent
// by the next request to that path. Pauses go through a FakeSleeper, so retry delays are added up
// instead of waited for. Most tests share the fixture's service, so what they read from its
// request log depends on the order of calls before it.
constexpr std::string_view kEmail = "anna@example.com";
// No storage is reached in these tests.
constexpr std::string_view kNoStorage = "http://127.0.0.1:9";

struct SessionTest : ::testing::Test {
  // The account has to exist before session() can sign in to it; members with initialisers are
  // built before this body runs.
  SessionTest() { fake.add_account(std::string(kEmail)); }
  // Each call signs in afresh, so two sessions from one test belong to the same account. The
  // sign-in leaves no entry in the request log, which BadInputIsNeverSent needs when it expects an
  // empty one.
  Session session() { return Session::resume(fake.api(), fake.sign_in(std::string(kEmail)), seams()); }
  // Hands out a pointer to the fixture's sleeper, so a test can read afterwards how often a
  // session slept.
  ServiceSeams seams() { return ServiceSeams{kCallLimit, &sleeper}; }
  // Answers the next request of `path` with `body` and `status`.
  void next(const std::string& path, uint16_t status, std::string body, size_t times = 1) {
    // Scripted answers wait in line for their path, so this has to run before the call it is meant
    // for.
    fake.script(path, ScriptedAnswer::text(status, std::move(body)), times);
  }

  FakeAccountService fake{std::string(kNoStorage), "b"};
  platform::FakeClock clock;
  // Takes the clock by reference and must stay declared after it, since members are built in
  // declaration order.
  platform::FakeSleeper sleeper{clock};
};

TEST_F(SessionTest, SignInWithAndWithoutASecondStep) {
  // The trailing slash on the address and the blanks around and inside the code are deliberate:
  // api() must come back without the slash, and the code must be sent as "123456".
  auto plain = Session::verify(fake.api() + "/", kEmail, " 123 456 ", std::nullopt, seams());
  ASSERT_TRUE(plain) << plain.error().full();
  ASSERT_TRUE(std::holds_alternative<Session>(*plain));
  EXPECT_EQ(std::get<Session>(*plain).api(), fake.api());
  EXPECT_TRUE(std::get<Session>(*plain).devices()) << "the token is the service's";

  fake.add_account("two@example.com", true);
  // A correct code on an account with a second step is a success holding SecondStepNeeded, not an
  // error; the caller is expected to call verify again with both codes.
  auto first = Session::verify(fake.api(), "two@example.com", "123456", std::nullopt, seams());
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_TRUE(std::holds_alternative<SecondStepNeeded>(*first));
  auto second = Session::verify(fake.api(), "two@example.com", "123456", "654 321", seams());
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_TRUE(std::holds_alternative<Session>(*second));

  // Three requests so far: the plain sign-in, the one told to bring a second code, and the one
  // that brought it. That makes sent[2] the request with "second" filled in.
  auto sent = fake.requests_to("/v1/auth/verify");
  ASSERT_EQ(sent.size(), 3u);
  // The body is compared as text, so the key order counts, and a missing second code has to be
  // sent as null and not left out.
  EXPECT_EQ(sent[0].body, R"({"code":"123456","email":"anna@example.com","second":null})");
  EXPECT_EQ(sent[2].body, R"({"code":"123456","email":"two@example.com","second":"654321"})");
  // Signing in happens before there is a token, so no authorization may go along; the fake reads
  // an absent header as an empty string.
  EXPECT_EQ(sent[0].header("authorization"), "");

  // The service's refusal comes through as it is, 401 included.
  auto wrong = Session::verify(fake.api(), kEmail, "000000", std::nullopt, seams());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().full(), "that code isn't the one we sent");
}

// Fixes how a 200 answer is read. A "second_step" of true wins even when a token is present,
// anything else there, such as "yes", is passed over in favour of the token, and an answer without
// a text token is "no session", the empty body included.
TEST_F(SessionTest, VerifyAnswers) {
  struct Case {
    std::string body;
    std::string want;  // "second", a token, or the failure's message
  };
  const Case cases[] = {
      {R"({"second_step":true,"token":"t1"})", "second"},
      {R"({"second_step":false,"token":"t2"})", "t2"},
      {R"({"token":"t3"})", "t3"},
      {R"({"second_step":"yes","token":"t4"})", "t4"},
      {R"({"second_step":false})", "no session"},
      {R"({"token":5})", "no session"},
      {"", "no session"},
  };
  for (const Case& c : cases) {
    next("/v1/auth/verify", 200, c.body);
    auto got = Session::verify(fake.api(), kEmail, "123456", std::nullopt, seams());
    // The wanted text itself picks the branch: "second", then anything starting with "t" as a
    // token, then a failure message. A new row whose message starts with "t" would be checked as a
    // token.
    if (c.want == "second") {
      ASSERT_TRUE(got && std::holds_alternative<SecondStepNeeded>(*got)) << c.body;
    } else if (c.want.starts_with("t")) {
      ASSERT_TRUE(got && std::holds_alternative<Session>(*got)) << c.body;
      EXPECT_EQ(std::get<Session>(*got).token(), c.want);
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error().full(), c.want);
    }
  }
}

TEST_F(SessionTest, BadInputIsNeverSent) {
  // Both the address and the code are bad here; getting the message about the address shows that
  // it is checked first.
  auto address = Session::verify(fake.api(), "anna", "not a code", std::nullopt, seams());
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().full(), "that doesn't look like an email address, so it wasn't sent");
  auto code = Session::verify(fake.api(), kEmail, "12345", std::nullopt, seams());
  auto second = Session::verify(fake.api(), kEmail, "123456", "12", seams());
  auto confirm = session().confirm_second_step("nope");
  auto off = session().end_second_step("");
  for (auto* r : {&code, &second}) EXPECT_FALSE(*r);
  EXPECT_FALSE(confirm);
  EXPECT_FALSE(off);
  // Holds for all five calls above: each failed on its own input check before a request was made.
  EXPECT_TRUE(fake.requests().empty());
}

// A 429, 502 or 503 is tried again, at most three requests in all, with 500 ms and then 1000 ms
// between them. A 401, 403 or 404 ends the call at once with the service's text, or with kCouldNot
// when the body has none.
TEST_F(SessionTest, DevicesRetryWhatTheServiceDidNotRefuse) {
  struct Case {
    // Played in order, one for each request; once they run out the fake answers with the real
    // list. Two failures and a wanted list therefore mean three requests.
    std::vector<std::pair<uint16_t, std::string>> failures;
    size_t gets;
    std::string want;  // empty: the list comes back
    // The sum of the pauses. Three failures still give 1500 ms, not more, because nothing is slept
    // after the last try.
    milliseconds slept;
  };
  const Case cases[] = {
      {{{503, R"({"error":"one"})"}, {503, R"({"error":"two"})"}}, 3, "", milliseconds(1500)},
      {{{429, ""}, {502, ""}}, 3, "", milliseconds(1500)},
      {{{503, R"({"error":"one"})"}, {503, R"({"error":"two"})"}, {503, R"({"error":"three"})"}},
       3, "three", milliseconds(1500)},
      {{{401, R"({"error":"please sign in again"})"}}, 1, "please sign in again", milliseconds(0)},
      {{{404, ""}}, 1, std::string(kCouldNot), milliseconds(0)},
      {{{503, ""}, {403, R"({"error":"locked"})"}}, 2, "locked", milliseconds(500)},
  };
  fake.add_device(std::string(kEmail), "Anna's Mac", std::string(64, '0'));
  for (const Case& c : cases) {
    // Every case gets its own service, clock and sleeper, so request counts and slept time start
    // from zero.
    FakeAccountService f{std::string(kNoStorage), "b"};
    f.add_account(std::string(kEmail));
    f.add_device(std::string(kEmail), "Anna's Mac", std::string(64, '0'));
    for (const auto& [status, body] : c.failures) f.script("/v1/devices", ScriptedAnswer::text(status, body));
    platform::FakeClock clk;
    platform::FakeSleeper slp{clk};
    auto s = Session::resume(f.api(), f.sign_in(std::string(kEmail)), ServiceSeams{kCallLimit, &slp});
    auto got = s.devices();
    SCOPED_TRACE(c.want);
    auto gets = f.requests_to("/v1/devices");
    EXPECT_EQ(gets.size(), c.gets);
    for (const auto& g : gets) {
      EXPECT_EQ(g.method, "GET");
      EXPECT_EQ(g.body, "");
      // Checked on every request, so a retry has to carry the token just as the first try did.
      EXPECT_EQ(g.header("authorization"), "Bearer " + s.token());
    }
    EXPECT_EQ(slp.slept(), c.slept);  // 500 ms, then 1000 ms
    // The longest single pause follows from the sum: 1500 ms was 500 and 1000, so 1000; 500 ms was
    // one pause, so 500; no retry gives 0. One pause of 1500 ms would fail here.
    EXPECT_EQ(slp.longest(), std::min(c.slept, milliseconds(1000)));
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().full();
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0].name, "Anna's Mac");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().full(), c.want);
    }
  }
  // The cases above slept on their own sleepers, so the fixture's is still unused and can show
  // that the broken token below causes no retry.
  EXPECT_EQ(sleeper.sleeps(), 0u);

  // A token that could add headers is never sent, nor tried again.
  auto broken = Session::resume(fake.api(), "session-1\r\nx-injected: yes", seams()).devices();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().full(), "the token holds characters that can't go in a request, so nothing was sent");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(sleeper.sleeps(), 0u);
}

// Reads parsed JSON directly, with no service involved. Unknown fields are ignored, and an entry
// may also be an array in the order id, name, last_seen, stored_bytes. last_seen may be negative
// but stored_bytes may not, and a "devices" that can't be found, even because the whole answer is
// an array, is reported as null.
TEST(DevicesAnswer, Entries) {
  struct Case {
    std::string json;
    std::string want;  // empty: read
  };
  const Case cases[] = {
      {R"({"devices":[{"id":"d1","name":"A","last_seen":-5,"stored_bytes":7,"colour":"red"}]})", ""},
      {R"({"devices":[]})", ""},
      {R"({"devices":[["d1","A",1,2]]})", ""},
      {R"({"devices":[{"id":"d1","name":"A","last_seen":null,"stored_bytes":7}]})",
       "invalid type: null, expected i64"},
      {R"({"devices":[{"id":"d1","name":"A","last_seen":1.5,"stored_bytes":7}]})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"devices":[{"id":"d1","name":"A","last_seen":1,"stored_bytes":-7}]})",
       "invalid value: integer `-7`, expected u64"},
      {R"({"devices":[{"id":"d1","name":"A","stored_bytes":7}]})", "missing field `last_seen`"},
      {R"({"devices":{}})", "invalid type: map, expected a sequence"},
      {R"({"other":[]})", "invalid type: null, expected a sequence"},
      {R"([])", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto got = devices_answer(json::parse(c.json).value());
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.json << ": " << got.error().full();
    } else {
      ASSERT_FALSE(got) << c.json;
      EXPECT_EQ(got.error().full(), c.want) << c.json;
    }
  }
  // Reads the first row again to check the values and not just the success, so that row has to
  // stay first in the table.
  auto read = devices_answer(json::parse(cases[0].json).value());
  EXPECT_EQ(read->at(0), (DeviceInfo{"d1", "A", -5, 7}));
}

TEST_F(SessionTest, AddingAndTakingOverDevices) {
  keys::Keys keys = keys::Keys::generate();
  // The same keys in a second object, standing for another computer that holds the same backup
  // keys. Both requests below must therefore carry an identical verifier.
  keys::Keys same = ferrolune::testing::copy_of(keys);
  auto s = session();
  auto first = s.add_device("Anna's Mac", keys);
  ASSERT_TRUE(first) << first.error().full();
  auto again = session().add_device("Anna's other Mac", same);
  ASSERT_TRUE(again) << again.error().full();
  // Taken before s.devices() runs, because the list is fetched from this same path and would add a
  // third request.
  auto sent = fake.requests_to("/v1/devices");
  ASSERT_EQ(sent.size(), 2u);
  // The service is sent only the public half of the proof key, in hex; the proof that ends a
  // take-over is checked against it.
  std::string verifier = hex::encode(keys.proof_public_key());
  EXPECT_EQ(sent[0].body, R"({"name":"Anna's Mac","verifier":")" + verifier + R"("})");
  EXPECT_EQ(sent[1].body, R"({"name":"Anna's other Mac","verifier":")" + verifier + R"("})");

  auto listed = s.devices();
  ASSERT_TRUE(listed) << listed.error().full();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "d1");

  auto taken = s.inherit("d1");
  ASSERT_TRUE(taken) << taken.error().full();
  // Taking over issues a new token for the device; it does not hand out the one from add_device
  // again.
  EXPECT_NE(*taken, *first);
  EXPECT_EQ(fake.requests_to("/v1/devices/inherit").back().body, R"({"device_id":"d1"})");
  auto missing = s.inherit("d9");
  ASSERT_FALSE(missing);
  // The refusal is kept as the root of the error with its HTTP status, so a caller can tell 404
  // apart without comparing texts.
  EXPECT_EQ(missing.error().root_as<Refused>()->status, 404);

  struct Case {
    std::string body;
    std::string want;
  };
  // Both calls must turn down a 200 answer without a usable "device_token", whether it has the
  // wrong type or the body is empty.
  for (const Case& c : {Case{R"({"device_token":7})", "no device token"}, Case{"", "no device token"}}) {
    next("/v1/devices", 200, c.body);
    next("/v1/devices/inherit", 200, c.body);
    EXPECT_EQ(s.add_device("x", keys).error().full(), c.want);
    EXPECT_EQ(s.inherit("d1").error().full(), c.want);
  }
}

// Opens in binary mode because keys, signatures and messages may hold any byte value, which text
// mode could alter on some platforms. The stream closes on return, so openssl finds the whole
// file.
void write_file(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The move of a backup onto a second computer, end to end: the old
// computer's token stops working, the new one proves it holds the backup's
// keys, and a stock Ed25519 verifier (the openssl command) accepts the
// proof against the verifier sent when the device was added.
TEST_F(SessionTest, TakingABackupOverEndsWithAProofTheServiceChecks) {
  keys::Keys keys = keys::Keys::generate();
  auto old_token = session().add_device("Old Mac", keys);
  ASSERT_TRUE(old_token);
  // "d1" is the id the fake gives the first device added, here "Old Mac".
  auto new_token = session().inherit("d1");
  ASSERT_TRUE(new_token);
  EXPECT_TRUE(fake.moving("d1"));

  CloudSigner old_mac(fake.api(), *old_token, seams());
  // The prefix request is the cheapest one that needs a valid device token; the refused old token
  // comes back reworded as kNotConnected.
  auto shut_out = old_mac.prefix();
  ASSERT_FALSE(shut_out);
  EXPECT_EQ(shut_out.error().full(), kNotConnected);

  // Another key set's proof does not hold: the service's text comes through.
  const std::string challenge = hex::encode(as_bytes("take this backup over, please"));
  fake.set_challenge(challenge);
  auto wrong = finish_inherit(fake.api(), *new_token, keys::Keys::generate(), seams());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().full(), "that proof doesn't hold");
  // Succeeds with the same token that just failed, so a wrong proof leaves the move open and can
  // be followed by a right one.
  ASSERT_TRUE(finish_inherit(fake.api(), *new_token, keys, seams()));
  EXPECT_FALSE(fake.moving("d1"));

  std::string verifier = json::parse(fake.requests_to("/v1/devices")[0].body)->at("verifier");
  auto confirms = fake.requests_to("/v1/devices/inherit/confirm");
  // The wrong proof was sent first and the right one second, so confirms[1] is the one to hand to
  // openssl.
  ASSERT_EQ(confirms.size(), 2u);
  std::string proof = json::parse(confirms[1].body)->at("proof");

  testing::TempDir dir;
  // DER SubjectPublicKeyInfo of an Ed25519 key: a fixed header, then the key.
  Bytes der = hex::decode("302a300506032b6570032100").value();
  Bytes pub = hex::decode(verifier).value();
  // The 12-byte header and the 32-byte raw key make a 44-byte file.
  der.insert(der.end(), pub.begin(), pub.end());
  write_file(dir / "pub.der", der);
  write_file(dir / "sig", hex::decode(proof).value());
  // Rebuilds the signed message independently of finish_inherit: the context prefix, one zero
  // byte, then the challenge as raw bytes, not as the hex text the service sent. A change to this
  // layout breaks proofs against existing services.
  Bytes message(keys::context::kTakeOverPrefix.begin(), keys::context::kTakeOverPrefix.end());
  message.push_back(0);
  Bytes asked = hex::decode(challenge).value();
  message.insert(message.end(), asked.begin(), asked.end());
  write_file(dir / "msg", message);
  // With -rawin openssl takes the message itself and not a digest of it. Its error output is
  // folded into the result, so a failed check shows the reason.
  auto verified = testing::shell("openssl pkeyutl -verify -pubin -keyform DER -inkey " +
                                 (dir / "pub.der").string() + " -rawin -in " + (dir / "msg").string() +
                                 " -sigfile " + (dir / "sig").string() + " 2>&1");
  EXPECT_EQ(verified.status, 0) << verified.out;
}

// Walks the second step through its order of use, start, confirm, end, and checks with a fresh
// sign-in after the last two that the account really changed. The scripted answers at the end
// cover bodies that can't be used.
TEST_F(SessionTest, TheSecondStep) {
  auto s = session();
  auto started = s.start_second_step();
  ASSERT_TRUE(started) << started.error().full();
  EXPECT_FALSE(started->first.empty());
  // The pair holds the secret first and the link for an authenticator app second.
  EXPECT_TRUE(started->second.starts_with("otpauth://"));
  auto codes = s.confirm_second_step(" 654321 ");
  ASSERT_TRUE(codes) << codes.error().full();
  EXPECT_EQ(codes->size(), 2u);
  EXPECT_EQ(fake.requests_to("/v1/auth/two-step/confirm")[0].body, R"({"code":"654321"})");
  auto needs = Session::verify(fake.api(), kEmail, "123456", std::nullopt, seams());
  EXPECT_TRUE(needs && std::holds_alternative<SecondStepNeeded>(*needs));
  ASSERT_TRUE(s.end_second_step("654321"));
  EXPECT_EQ(fake.requests_to("/v1/auth/two-step/off")[0].body, R"({"code":"654321"})");
  auto plain = Session::verify(fake.api(), kEmail, "123456", std::nullopt, seams());
  EXPECT_TRUE(plain && std::holds_alternative<Session>(*plain));

  struct Case {
    std::string path, body, want;
  };
  // An empty list of recovery codes is accepted, but a missing one is not; one entry of the wrong
  // type fails the whole list.
  const Case cases[] = {
      {"/v1/auth/two-step/start", R"({"secret":"S"})", "no link"},
      {"/v1/auth/two-step/start", R"({"uri":"otpauth://x"})", "no secret"},
      {"/v1/auth/two-step/confirm", R"({"recovery_codes":[]})", ""},
      {"/v1/auth/two-step/confirm", R"({"recovery_codes":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {"/v1/auth/two-step/confirm", R"({})", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    next(c.path, 200, c.body);
    // The two calls return different result types, so only their error is carried out of the
    // branches and compared in one place.
    std::optional<Error> failed;
    if (c.path.ends_with("start")) {
      auto got = s.start_second_step();
      if (!got) failed = got.error();
    } else {
      auto got = s.confirm_second_step("654321");
      if (!got) failed = got.error();
      // The one confirm row that succeeds has no codes, so any success here must be an empty list.
      EXPECT_TRUE(!got || got->empty());
    }
    if (c.want.empty()) {
      EXPECT_FALSE(failed) << c.body;
    } else {
      ASSERT_TRUE(failed) << c.body;
      EXPECT_EQ(failed->full(), c.want);
    }
  }
}

}  // namespace
}  // namespace ferrolune::store::cloud
