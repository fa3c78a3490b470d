// The hosted storage's signer: the operations it sends to "/v1/sign" byte
// for byte, what it makes of the answers, usage and thaw, the rewording of
// a refused device token, and the hand-over of instructions.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/error_kinds.h"
#include "core/store/cloud_signer.h"
#include "tests/support/account_service.h"
#include "tests/support/scripted_server.h"

namespace ferrolune::store::cloud {
namespace {

using std::chrono::milliseconds;
using testing::FakeAccountService;
using testing::ScriptedAnswer;
using testing::ScriptedServer;

// Checks CloudSigner from both sides: the exact JSON it posts, and the values, errors and
// instructions it draws from the replies. The fixture registers one device, "d1", and its token
// signs in every signer made here. Replies come from the fake's own signing unless a test scripts
// one with next() or fake.script(). An instruction rides along on a signing reply, so the tests
// for those call sign() only to have one delivered.
constexpr std::string_view kStorage = "http://127.0.0.1:9";

struct SignerTest : ::testing::Test {
  SignerTest() {
    fake.add_account("anna@example.com");
    token = fake.add_device("anna@example.com", "Anna's Mac", std::string(64, '0'));
  }
  // The two slashes added to the address must be dropped by the signer; otherwise the recorded
  // target would not be exactly "/v1/sign".
  CloudSigner signer(const ServiceSeams& seams = {}) { return CloudSigner(fake.api() + "//", token, seams); }
  void next(const std::string& path, uint16_t status, std::string body, size_t times = 1) {
    fake.script(path, ScriptedAnswer::text(status, std::move(body)), times);
  }

  FakeAccountService fake{std::string(kStorage), "bucket"};
  std::string token;
};

// Meta and Hot packs both ask for the "hot" tier and only Cold asks for "cold". Sizes go out as
// unsigned 64-bit numbers, so the largest, 18446744073709551615, must keep every digit, and a list
// without a continuation token sends null.
TEST_F(SignerTest, OperationsAreSentByteForByte) {
  using namespace http;
  struct Case {
    SignRequest request;
    std::string body;
    Method method;
    std::string url;  // the signed URL's start
  };
  // Keys are sent relative to the device; the service puts "devices/d1/" in front when it builds
  // the URL. Listing goes to the bucket itself and so has no such path.
  const std::string object = std::string(kStorage) + "/bucket/devices/d1/";
  const Case cases[] = {
      {SignPut{pack::Tier::Meta, 4096, "packs/meta/ab/x"},
       R"([{"key":"packs/meta/ab/x","op":"put","size":4096,"tier":"hot"}])", Method::Put,
       object + "packs/meta/ab/x?"},
      {SignPut{pack::Tier::Hot, 0, "snapshots/s"}, R"([{"key":"snapshots/s","op":"put","size":0,"tier":"hot"}])",
       Method::Put, object + "snapshots/s?"},
      {SignPut{pack::Tier::Cold, 18446744073709551615u, "packs/cold/cd/y"},
       R"([{"key":"packs/cold/cd/y","op":"put","size":18446744073709551615,"tier":"cold"}])", Method::Put,
       object + "packs/cold/cd/y?"},
      {SignGet{"config"}, R"([{"key":"config","op":"get"}])", Method::Get, object + "config?"},
      {SignDelete{"leases/\"q\""}, R"([{"key":"leases/\"q\"","op":"delete"}])", Method::Delete,
       object + "leases/%22q%22?"},
      {SignList{"index/", std::nullopt}, R"([{"op":"list","prefix":"index/","token":null}])", Method::Get,
       std::string(kStorage) + "/bucket?"},
      {SignList{"", "tok/1"}, R"([{"op":"list","prefix":"","token":"tok/1"}])", Method::Get,
       std::string(kStorage) + "/bucket?"},
      {SignThaw{"packs/cold/cd/y"}, R"([{"key":"packs/cold/cd/y","op":"thaw"}])", Method::Post,
       object + "packs/cold/cd/y?"},
  };
  auto s = signer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = s.sign(c.request);
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(got->method, c.method);
    // The wanted start ends at the "?", which pins the whole path but leaves the signed query
    // open. A quote in a key is escaped for JSON in the body and as %22 here.
    EXPECT_TRUE(got->url.starts_with(c.url)) << got->url;
    auto sent = fake.requests().back();
    EXPECT_EQ(sent.target, "/v1/sign");
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("authorization"), "Bearer " + token);
    EXPECT_EQ(sent.header("content-type"), "application/json; charset=utf-8");
  }
}

TEST_F(SignerTest, PrefixAsksWithAnEmptyBatch) {
  auto s = signer();
  auto prefix = s.prefix();
  ASSERT_TRUE(prefix) << prefix.error().full();
  EXPECT_EQ(*prefix, "devices/d1/");
  EXPECT_EQ(fake.requests().back().body, "[]");
  // The second answer names another prefix and is the one returned, so prefix() asks the service
  // each time and keeps no earlier answer. The unknown field is ignored.
  next("/v1/sign", 200, R"({"prefix":"p/","signed":[],"extra":1})");
  EXPECT_EQ(s.prefix().value(), "p/");
}

TEST_F(SignerTest, SignAnswers) {
  struct Case {
    std::string body;
    std::string want;  // the signed URL, or the failure's message
    bool ok;
  };
  // Only the first signed entry is used, even when the service sends two. Methods must match in
  // upper case, "prefix" is required although sign() does not return it, and a body that is empty
  // or not JSON is read as null and fails as such.
  const Case cases[] = {
      {R"({"prefix":"p","signed":[{"method":"GET","url":"https://s/1","headers":[["x-a","1"]]},)"
       R"({"method":"PUT","url":"https://s/2","headers":[]}]})",
       "https://s/1", true},
      {R"({"prefix":"p","signed":[]})", "the service returned nothing", false},
      {R"({"prefix":"p","signed":[{"method":"get","url":"u","headers":[]}]})", "unexpected method get", false},
      {R"({"prefix":"p","signed":[{"method":"PATCH","url":"u","headers":[]}]})", "unexpected method PATCH",
       false},
      {R"({"signed":[]})", "missing field `prefix`", false},
      {R"({"prefix":"p"})", "missing field `signed`", false},
      {R"({"prefix":"p","signed":[{"method":"GET","url":"u"}]})", "missing field `headers`", false},
      {R"({"prefix":"p","signed":[{"method":"GET","url":"u","headers":[["a"]]}]})",
       "invalid length 1, expected a tuple of size 2", false},
      {R"({"prefix":"p","signed":[7]})", "invalid type: integer `7`, expected struct SignedOut", false},
      {"", "invalid type: null, expected struct Reply", false},
      {"not json", "invalid type: null, expected struct Reply", false},
  };
  auto s = signer();
  for (const Case& c : cases) {
    next("/v1/sign", 200, c.body);
    auto got = s.sign(http::SignGet{"k"});
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().full();
      EXPECT_EQ(got->url, c.want);
      // Only the first row succeeds, so its headers can be written out here; a second successful
      // row would need its own.
      EXPECT_EQ(got->headers, (http::Headers{{"x-a", "1"}}));
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error().full(), c.want) << c.body;
    }
  }
}

TEST_F(SignerTest, OnlySignAndThawRewordARefusedToken) {
  struct Case {
    std::string path;
    uint16_t status;
    std::string want;
  };
  // A 401 becomes kNotConnected on sign and thaw, while usage passes the service's text on. Other
  // statuses keep that text everywhere, so a 403 on sign is not mistaken for a lost connection.
  const Case cases[] = {
      {"/v1/sign", 401, std::string(kNotConnected)},
      {"/v1/thaw", 401, std::string(kNotConnected)},
      {"/v1/usage", 401, "the service's own words"},
      {"/v1/sign", 403, "the service's own words"},
      {"/v1/sign", 402, "the service's own words"},
      {"/v1/thaw", 507, "the service's own words"},
  };
  auto s = signer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    next(c.path, c.status, R"({"error":"the service's own words"})");
    // Takes error() without checking first, which holds because every row scripts a failing
    // status.
    Error e = c.path == "/v1/sign"   ? s.sign(http::SignGet{"k"}).error()
              : c.path == "/v1/thaw" ? s.thaw("k").error()
                                     : s.report_usage(1).error();
    EXPECT_EQ(e.full(), c.want);
  }
}

TEST_F(SignerTest, UsageAndThaw) {
  auto s = signer();
  // Larger than 32 bits can hold, so a narrowed count would show up in the body and in what the
  // fake stored.
  ASSERT_TRUE(s.report_usage(123'456'789'012));
  EXPECT_EQ(fake.requests().back().body, R"({"stored_bytes":123456789012})");
  EXPECT_EQ(fake.stored_bytes("d1"), 123'456'789'012u);
  next("/v1/usage", 200, "not json");
  EXPECT_TRUE(s.report_usage(0)) << "the answer is not read";

  struct Case {
    std::string body;
    std::optional<Thaw> want;
  };
  // Only the exact lower-case words count; "Ready", a number or a missing field is an error and is
  // never taken as pending.
  const Case cases[] = {
      {R"({"thaw":"ready"})", Thaw::Ready},   {R"({"thaw":"pending"})", Thaw::Pending},
      {R"({"thaw":"Ready"})", std::nullopt},  {R"({"thaw":1})", std::nullopt},
      {R"({"other":"ready"})", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : cases) {
    next("/v1/thaw", 200, c.body);
    auto got = s.thaw("packs/cold/ab/x");
    EXPECT_EQ(fake.requests().back().body, R"({"key":"packs/cold/ab/x"})");
    if (c.want) {
      // Two layers have to be there before **got may be read: the call's result, and the thaw
      // state inside it.
      ASSERT_TRUE(got && *got) << c.body;
      EXPECT_EQ(**got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.body;
      // The error names the object asked about, so a failed thaw can be traced to its pack.
      EXPECT_EQ(got.error().full(),
                "the service said something about thawing packs/cold/ab/x that isn't an answer");
    }
  }
}

TEST_F(SignerTest, EachInstructionReachesTheHandlerOnce) {
  auto s = signer();
  std::vector<std::string> handed;
  // ASSERT_TRUE inside a lambda leaves only the lambda, so after a failed sign the test runs on
  // and the later counts fail too.
  auto sign = [&] { ASSERT_TRUE(s.sign(http::SignGet{"k"})); };

  // Before a handler is registered an instruction is dropped, not kept.
  fake.set_instruction("first");
  sign();
  s.on_instruction([&](std::string text) { handed.push_back(std::move(text)); });
  s.on_instruction([&](std::string) { ADD_FAILURE() << "a second handler was kept"; });
  EXPECT_TRUE(handed.empty());
  // The fake repeats "first" in each of these 100 replies, yet it is handed over once. That it
  // arrives at all shows that the earlier drop did not mark it as seen.
  for (int i = 0; i < 100; ++i) sign();
  EXPECT_EQ(handed, std::vector<std::string>{"first"});

  // Only texts count: other types are ignored.
  next("/v1/sign", 200, R"({"prefix":"p","signed":[{"method":"GET","url":"u","headers":[]}],"instruction":7})");
  sign();
  // 63 more new texts keep "first" in the ring; the 64th pushes it out.
  for (int i = 0; i < 63; ++i) {
    fake.set_instruction("other " + std::to_string(i));
    sign();
  }
  fake.set_instruction("first");
  sign();
  // "first" and the 63 others make 64, and the repeat just sent added nothing. "one more" is the
  // 65th and pushes "first" out of the ring, so sending "first" again counts as new and makes 66.
  EXPECT_EQ(handed.size(), 64u);
  fake.set_instruction("one more");
  sign();
  fake.set_instruction("first");
  sign();
  ASSERT_EQ(handed.size(), 66u);
  EXPECT_EQ(handed.back(), "first");

  // A handler called for an answer that then fails to read stays called.
  next("/v1/sign", 200, R"({"instruction":"late"})");
  // The reply has neither "prefix" nor "signed", so sign() fails, but the instruction is taken out
  // before that is noticed.
  EXPECT_FALSE(s.sign(http::SignGet{"k"}));
  EXPECT_EQ(handed.back(), "late");
}

TEST_F(SignerTest, OneInstructionIsHandedOverOnceAcrossThreads) {
  auto s = signer();
  // Atomic because the handler runs on whichever thread's reply brings the instruction first.
  std::atomic<int> handed{0};
  s.on_instruction([&](std::string) { ++handed; });
  fake.set_instruction("everyone gets this");
  std::atomic<int> failures{0};
  {
    // The jthreads join when this vector goes out of scope, so both counters are final before they
    // are checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        // Adds one for each failed call. The 8 threads make 80 signed requests that all carry the
        // same text, and exactly one may reach the handler.
        for (int i = 0; i < 10; ++i) failures += !s.sign(http::SignGet{"k"});
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(handed.load(), 1);
}

TEST_F(SignerTest, ASlowServiceEndsTheCall) {
  ScriptedAnswer slow = ScriptedAnswer::text(200, R"({"prefix":"p","signed":[]})");
  slow.delay = milliseconds(10'000);
  fake.script("/v1/sign", slow);
  // The reply is held back for 10 s against a limit of 200 ms, so the call has to end on its own
  // limit and not on the answer.
  auto s = signer(ServiceSeams{milliseconds(200)});
  auto got = s.prefix();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "reaching " + fake.api() + "/v1/sign");
  // A timeout is not a refusal: with no Refused in the error, callers can tell a service that
  // can't be reached from one that said no.
  EXPECT_EQ(find_refused(got.error()), nullptr);
}

}  // namespace
}  // namespace ferrolune::store::cloud
