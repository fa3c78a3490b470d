// The HTTP store against a scripted loopback server: the answers a real
// storage server won't give on demand.
#include "core/store/http_store.h"

#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "core/control/serving.h"
#include "tests/support/path_signer.h"
#include "tests/support/scripted_server.h"

namespace ferrolune::store::http {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::PathBucket;
using testing::PathSigner;
using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::ScriptedServer;

// The fixture's fake clock starts here, and Date headers are given relative to it, so the expected
// clock offsets are plain differences.
constexpr int64_t kNow = 1'700'000'000;

ScriptedAnswer ok(std::string body = {}) { return ScriptedAnswer::text(200, std::move(body)); }

ScriptedAnswer error(uint16_t status, std::string_view code) {
  return ScriptedAnswer::s3_error(status, code);
}

// "Tue, 14 Nov 2023 22:13:20 GMT" is kNow.
std::string date_at(int64_t unix_seconds) {
  std::time_t t = unix_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  // Day and month names come from the locale; a program starts in the C locale, whose English
  // names are the ones HTTP dates use.
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// Builds one listing page. Each entry's size is the length of its full key, so a test can work out
// the expected size from the key alone. A token marks the page as truncated and names the next
// one; without a token the page is the last.
std::string page(const std::vector<std::string>& keys, std::optional<std::string> token = {}) {
  std::string body;
  for (const auto& key : keys) {
    body += fmt::format(
        "<Contents><Key>{}</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>"
        "<Size>{}</Size></Contents>",
        key, key.size());
  }
  if (token) {
    body += fmt::format("<IsTruncated>true</IsTruncated><NextContinuationToken>{}</NextContinuationToken>",
                        *token);
  } else {
    body += "<IsTruncated>false</IsTruncated>";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bk</Name>" +
         body + "</ListBucketResult>";
}

std::vector<std::string> keys_of(const std::vector<ObjectInfo>& listed) {
  std::vector<std::string> keys;
  for (const auto& o : listed) keys.push_back(o.key);
  return keys;
}

// Gives 0 when the error holds no refusal, so that a table can list the expected status as a plain
// number.
uint16_t refused_status(const Error& e) {
  const Refused* r = find_refused(e);
  return r ? r->status : 0;
}

// A signer that adds headers the request must carry, and may fail.
class HeaderSigner : public PathSigner {
 public:
  using PathSigner::PathSigner;
  // Fails as often as failures_ says before it signs anything, so a failed attempt has no request
  // to send. The headers set afterwards replace whatever the base signer put there.
  Result<Signed> sign(const SignRequest& request) override {
    if (failures_ > 0) {
      --failures_;
      return fail("the signer is unwell");
    }
    auto signed_ = FL_TRY(PathSigner::sign(request));
    signed_.headers = {{"x-amz-storage-class", "DEEP_ARCHIVE"}, {"x-signed", "yes"}};
    return signed_;
  }
  // Records the key it was asked about and gives the prepared answer. With a default ThawAnswer
  // the store goes on to send its own restore request, as the Thaws test relies on.
  Result<ThawAnswer> thaw(std::string_view key) override {
    thawed_.push_back(std::string(key));
    return thaw_answer_;
  }
  // How many of the next calls to sign fail; it counts down to 0.
  int failures_ = 0;
  ThawAnswer thaw_answer_;
  std::vector<std::string> thawed_;
};

// A store wired to a scripted server, with a fake clock and sleeper so that retry waits take no
// real time. The store is built from the server's address and from pointers to the clock and
// sleeper, so those members must stay declared before it: members are built in order of
// declaration and destroyed in reverse.
struct HttpStoreTest : ::testing::Test {
  // `cold`: the bucket name and prefix of a second bucket for cold packs.
  explicit HttpStoreTest(ListLimits limits = {},
                         std::optional<std::pair<std::string, std::string>> cold = std::nullopt)
      : store(HeaderSigner(PathBucket{server.base_url(), "bk", "pre/"}, bucket_on(server, cold)), "pre/",
              seconds(60), milliseconds(250), Seams{&sleeper, &clock, limits, {}}) {}
  // No second bucket gives nullopt, and the signer then has just the main one. Both buckets live
  // on the same server and are told apart by the path of the request.
  static std::optional<PathBucket> bucket_on(const ScriptedServer& server,
                                             std::optional<std::pair<std::string, std::string>> b) {
    if (!b) return std::nullopt;
    return PathBucket{server.base_url(), b->first, b->second};
  }

  Result<Bytes> get_range(uint64_t offset, uint64_t length) {
    return store.get_range("packs/hot/ab/k", offset, length);
  }
  Result<void> put(const Bytes& data, control::Control& control) {
    return store.put("index/seg", data, pack::Tier::Meta, control);
  }
  // The waits between attempts, in milliseconds.
  std::vector<int64_t> waits() const { return waits_; }

  ScriptedServer server;
  platform::FakeClock clock{kNow};
  platform::FakeSleeper sleeper{clock};
  HttpStore<HeaderSigner> store;
  std::vector<int64_t> waits_;
  // The part of the sleeper's running total that is already split into waits_, in milliseconds.
  int64_t accounted_ = 0;
  void SetUp() override {
    sleeper.on_sleep([this](uint64_t) {
      // slept() is a running total, so the wait just made is the difference from what was counted
      // before: totals of 500 and 1500 give waits of 500 and 1000.
      int64_t total = std::chrono::duration_cast<milliseconds>(sleeper.slept()).count();
      waits_.push_back(total - accounted_);
      accounted_ = total;
    });
  }
};

// Six attempts are the most, with five waits between them that double from 500 ms to 8000 ms. A
// 404 or a plain 403 ends the read at once as a refusal, while a lost connection, 408, 429, 500
// and 503 are tried again.
TEST_F(HttpStoreTest, ReadsAreRetriedWithGrowingWaitsUntilRefused) {
  struct Case {
    std::vector<ScriptedAnswer> answers;
    bool succeeds;
    uint16_t refused;  // status of the refusal, 0 for none
    std::vector<int64_t> waits;
    std::string message;
  };
  const std::vector<Case> cases = {
      // First, on a new connection: the agent itself sends again on a new
      // one when a kept-alive connection turns out to be closed.
      {{ScriptedAnswer::hanging_up(), ok("data")}, true, 0, {500}, ""},
      {{error(503, "SlowDown"), error(503, "SlowDown"), error(503, "SlowDown"), error(503, "SlowDown"),
        error(503, "SlowDown"), ok("data")},
       true, 0, {500, 1000, 2000, 4000, 8000}, ""},
      {{error(503, "A"), error(503, "B"), error(503, "C"), error(503, "D"), error(503, "E"),
        error(503, "Sixth")},
       false, 0, {500, 1000, 2000, 4000, 8000}, "fetching packs/hot/ab/k: HTTP 503: Sixth"},
      {{error(404, "NoSuchKey")}, false, 404, {}, "fetching packs/hot/ab/k: HTTP 404: NoSuchKey"},
      {{error(500, "InternalError"), error(403, "AccessDenied")}, false, 403, {500},
       "fetching packs/hot/ab/k: HTTP 403: AccessDenied"},
      {{error(429, "TooMany"), error(408, "Slow"), ok("data")}, true, 0, {500, 1000}, ""},
  };
  for (const Case& c : cases) {
    // Only the list is cleared. accounted_ must stay, because the sleeper's total runs on from
    // case to case.
    waits_.clear();
    size_t before = server.requests().size();
    for (const auto& a : c.answers) server.queue(a);
    auto got = store.get("packs/hot/ab/k");
    EXPECT_EQ(got.has_value(), c.succeeds) << c.message;
    EXPECT_EQ(waits(), c.waits) << c.message;
    // One request for each queued answer shows that no attempt was left out and that none followed
    // the final answer.
    EXPECT_EQ(server.requests().size() - before, c.answers.size()) << c.message;
    if (got) {
      EXPECT_EQ(*got, Bytes({'d', 'a', 't', 'a'}));
      continue;
    }
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(refused_status(got.error()), c.refused) << got.error().full();
    // A failure is either a refusal or Unwell: running out of attempts gives Unwell, a refusal
    // does not.
    EXPECT_EQ(got.error().has<Unwell>(), c.refused == 0);
  }
}

// Work stopped while a read waits to try again: it tries no more, and ends
// with the stop rather than the last failure.
TEST_F(HttpStoreTest, AReadWhoseWorkStopsIsNotTriedAgain) {
  control::Control control;
  // get takes no control, so the running work is tied to this one through the Serving object,
  // which has to live until the read returns.
  const control::Serving serving(&control);
  sleeper.on_sleep([&](uint64_t) { control.stop(); });
  // The second answer is there to be left over: a further attempt would be answered and would show
  // up in the request count.
  server.queue(error(503, "SlowDown"), 2);
  auto got = store.get("packs/hot/ab/k");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<control::Stopped>()) << got.error().full();
  EXPECT_EQ(server.requests().size(), 1u);
}

// A read treats a failing signer like a failing server and waits before it asks again. An upload
// gives up at the first failure and passes on the signer's own message.
TEST_F(HttpStoreTest, SignerFailuresAreRetriedAndSendNothing) {
  store.signer().failures_ = 2;
  server.queue(ok("data"));
  ASSERT_TRUE(store.get("config"));
  EXPECT_EQ(waits(), (std::vector<int64_t>{500, 1000}));
  // Three attempts were made, but only the third was signed and reached the server.
  EXPECT_EQ(server.requests().size(), 1u);

  store.signer().failures_ = 1;
  control::Control control;
  auto put = store.put("config", Bytes{1}, pack::Tier::Meta, control);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message(), "the signer is unwell");
}

// The offset is this computer's clock minus the storage's date, in seconds: a date of kNow - 300
// gives 300, and one of kNow + 20 gives -20. It is taken from refusals as well as successes, and
// the latest readable date wins.
TEST_F(HttpStoreTest, TheStorageClockComesFromEveryDatedAnswer) {
  EXPECT_EQ(store.clock_offset(), std::nullopt) << "before any answer";
  // A 403 normally ends a read, but this code blames the clock. Once the answer's date has set the
  // offset, another attempt can succeed.
  server.queue(error(403, "RequestTimeTooSkewed").with("Date", date_at(kNow - 300)));
  server.queue(ok("data").with("Date", "not a date"));
  ASSERT_TRUE(store.get("config")) << "a refused clock is retried";
  EXPECT_EQ(store.clock_offset(), 300) << "an unreadable date leaves the clock alone";

  server.queue(ok("x").with("Date", date_at(kNow + 20)));
  ASSERT_TRUE(store.get("config"));
  EXPECT_EQ(store.clock_offset(), -20);

  server.queue(ok(page({})).with("Date", date_at(kNow - 7)));
  ASSERT_TRUE(store.list("snapshots/"));
  EXPECT_EQ(store.clock_offset(), 7) << "listings set it too";

  // The hours are not range-checked, so a date may read as a time so far
  // back that this computer's clock minus it does not fit.
  server.queue(ok("x").with("Date", "Thu, 01 Jan 1970 -2562047788015215:00:00 GMT"));
  // The hours come to -9223372036854774000 seconds, which still fits in 64 bits. Taking that from
  // 1700000000 does not, so the subtraction has to be checked and not just the parsed date.
  ASSERT_TRUE(store.get("config"));
  EXPECT_EQ(store.clock_offset(), 7) << "an offset past 64 bits leaves the clock alone";

  // Six answers, one for each attempt, so the read ends with the message about the clock and not
  // with the bare 403.
  for (int i = 0; i < 6; ++i) {
    server.queue(error(403, "RequestTimeTooSkewed").with("Date", date_at(kNow - 60)));
  }
  auto skewed = store.get("config");
  ASSERT_FALSE(skewed);
  EXPECT_EQ(skewed.error().message(), kClockMessage);
  EXPECT_TRUE(skewed.error().has<Unwell>());
}

// A 200 holds the object from its first byte, so it will do for offset 0, even when shorter than
// asked, but not for offset 1. With a 206, a start given in Content-Range must match the offset; a
// range with no start, or in another unit, is passed over.
TEST_F(HttpStoreTest, RangedReads) {
  struct Case {
    uint64_t offset, length;
    ScriptedAnswer answer;
    std::string message;  // empty: succeeds with the body
  };
  const std::vector<Case> cases = {
      {0, 10, ok("0123456789"), ""},
      {0, 10, ok("01234"), ""},
      {1, 10, ok("0123456789"),
       "fetching packs/hot/ab/k: storage answered with HTTP 200, which isn't what was asked for"},
      {5, 10, ScriptedAnswer::text(206, "56789").with("Content-Range", "bytes 5-9/10"), ""},
      {0, 10, ScriptedAnswer::text(206, "0123456789").with("Content-Range", "bytes 10-19/100"),
       "fetching packs/hot/ab/k: storage sent bytes from 10 when 0 was asked for"},
      {7, 3, ScriptedAnswer::text(206, "789").with("Content-Range", "bytes +7-9/10"), ""},
      {0, 10, ScriptedAnswer::text(206, "0123456789").with("Content-Range", "bytes */100"), ""},
      {0, 10, ScriptedAnswer::text(206, "0123456789").with("Content-Range", "items 3-4/100"), ""},
      {0, 10, ok("0123456789").with("Content-Encoding", "identity"), ""},
      {0, 10, ok("0123456789").with("Content-Encoding", "gzip"),
       "fetching packs/hot/ab/k: storage packed its answer, which nothing asked for"},
      {0, 10, ok("0123456789+"), "fetching packs/hot/ab/k: storage is sending more than was asked for"},
  };
  for (const Case& c : cases) {
    // A wrong answer is retried like a failed one, so a failing case needs one copy for each of
    // the six attempts.
    server.queue(c.answer, c.message.empty() ? 1 : 6);
    auto got = get_range(c.offset, c.length);
    RecordedRequest last = server.requests().back();
    // Both ends of a byte range are inclusive: offset 5 and length 10 ask for bytes=5-14, even
    // though the object may end sooner.
    EXPECT_EQ(last.header("range"), fmt::format("bytes={}-{}", c.offset, c.offset + c.length - 1));
    if (c.message.empty()) {
      ASSERT_TRUE(got) << got.error().full();
      EXPECT_EQ(as_text(*got), c.answer.body);
    } else {
      ASSERT_FALSE(got) << c.message;
      EXPECT_EQ(got.error().message(), c.message);
      EXPECT_EQ(find_refused(got.error()), nullptr);
    }
  }
  EXPECT_EQ(server.queued(), 0u) << "every failure above was retried to the sixth attempt";
}

// No range was asked for, so a 206 may be just a part of the object. It is not accepted, even
// though its body looks complete.
TEST_F(HttpStoreTest, AWholeReadWantsAWhole200) {
  server.queue(ScriptedAnswer::text(206, "data"), 6);
  auto got = store.get("config");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "fetching config: storage answered with HTTP 206, which isn't what was asked for");
  // The recorded request gives an empty text for a header that was not sent.
  EXPECT_EQ(server.requests().back().header("range"), "");
}

TEST_F(HttpStoreTest, NeverHoldsMoreThanAskedFor) {
  ScriptedAnswer undeclared = ok(std::string(100'000, 'x'));
  // With no declared length the excess can't be seen from the head, so it has to be caught while
  // the body arrives. That is why the message says "sent" and not "is sending", as it does for a
  // declared length.
  undeclared.declare_length = false;
  server.queue(undeclared, 6);
  auto got = get_range(0, 10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "fetching packs/hot/ab/k: storage sent more than was asked for");

  // One byte over the limit: kMaxObject is 134217728, or 128 MiB.
  auto huge = get_range(0, kMaxObject + 1);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "fetching packs/hot/ab/k: 134217729 bytes is more than any object holds");
  // Two failed reads with five waits each.
  EXPECT_EQ(waits().size(), 10u) << "the size check is part of each attempt";
  EXPECT_EQ(server.requests().size(), 6u) << "nothing was sent for the impossible length";

  // An empty range can't be put in a header: offset 100 and length 0 would ask for bytes=100-99.
  EXPECT_EQ(get_range(100, 0).value(), Bytes{}) << "nothing asked, nothing sent";
  EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(HttpStoreTest, ABodyThatBreaksOffIsRetried) {
  // The head declares ten bytes, but the server falls silent after four, so the read must not pass
  // off the four as the object.
  ScriptedAnswer broken = ok("0123456789");
  broken.stall_after = 4;
  server.queue(broken);
  server.queue(ok("0123456789"));
  // A short I/O time-out ends the stall quickly.
  HttpStore<PathSigner> quick(PathSigner(PathBucket{server.base_url(), "bk", ""}), "", milliseconds(200),
                              milliseconds(250), Seams{&sleeper, &clock, {}, {}});
  auto got = quick.get("config");
  ASSERT_TRUE(got) << got.error().full();
  EXPECT_EQ(as_text(*got), "0123456789");
  EXPECT_EQ(waits(), std::vector<int64_t>{500});
}

TEST_F(HttpStoreTest, Uploads) {
  Bytes data(150'000);
  // The pattern repeats every 251 bytes, which divides no power of two, so a block of such a size
  // that was lost, doubled or swapped would show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
  control::Control control;
  server.queue(ok());
  ASSERT_TRUE(put(data, control));
  RecordedRequest r = server.requests().back();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/bk/pre/index/seg");
  EXPECT_EQ(r.body, std::string(data.begin(), data.end()));
  // Only the length and the x- headers are compared; others that the HTTP client adds by itself
  // are left out. The exact list also shows that each of these was sent once.
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) {
    if (name == "content-length" || name.starts_with("x-")) names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"content-length", "x-amz-storage-class", "x-signed"}));

  // An empty object still declares its length, as 0.
  server.queue(ok());
  ASSERT_TRUE(put({}, control));
  EXPECT_EQ(server.requests().back().header("content-length"), "0");
  EXPECT_EQ(server.requests().back().body, "");
}

// An upload is sent once, whatever the answer. Even a 403 or 404 counts as Unwell here and not as
// a refusal, unlike the same statuses on a read.
TEST_F(HttpStoreTest, FailedUploadsAreUnwellAndNotRetried) {
  control::Control control;
  struct Case {
    ScriptedAnswer answer;
    std::string message;
  };
  // The error code is read from an XML body. A body that isn't such XML, or that comes compressed,
  // leaves the code "unknown", as with the last case, whose body does name X.
  for (const Case& c : {Case{error(403, "AccessDenied"), "uploading index/seg: HTTP 403: AccessDenied"},
                        Case{error(404, "NoSuchBucket"), "uploading index/seg: HTTP 404: NoSuchBucket"},
                        Case{ScriptedAnswer::text(503, "busy"), "uploading index/seg: HTTP 503: unknown"},
                        Case{error(500, "X").with("Content-Encoding", "gzip"),
                             "uploading index/seg: HTTP 500: unknown"}}) {
    size_t before = server.requests().size();
    server.queue(c.answer);
    auto got = put(Bytes(10, 1), control);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_TRUE(got.error().is<Unwell>());
    EXPECT_EQ(find_refused(got.error()), nullptr);
    EXPECT_EQ(server.requests().size(), before + 1);
  }
  server.queue(ScriptedAnswer::hanging_up());
  auto lost = put(Bytes(10, 1), control);
  ASSERT_FALSE(lost);
  // With no answer there is no status to report, so the message is only what was being done.
  EXPECT_EQ(lost.error().message(), "uploading index/seg");
  EXPECT_TRUE(waits().empty());
}

TEST_F(HttpStoreTest, AStoppedUploadEndsAndIsStopped) {
  // Paused before it starts: the request ends at the first read of the body.
  control::Control paused;
  paused.pause();
  auto got = put(Bytes(100'000, 1), paused);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<control::Stopped>()) << got.error().full();

  // Stopped while its bytes are paced: whatever was sent is not a whole body.
  platform::FakeClock pace_clock;
  // Pacing gets a clock and sleeper of its own, so its sleeps are not counted among the store's
  // waits between attempts.
  platform::FakeSleeper pace_sleeper(pace_clock);
  control::Control control(pace_clock, pace_sleeper);
  control.set_upload_limit(1'000'000);
  pace_sleeper.on_sleep([&](uint64_t) { control.stop(); });
  // 1048576 bytes at 1000000 a second can't all go out at once, so the pacing has to sleep, and
  // that sleep makes the stop.
  got = put(Bytes(1 << 20, 2), control);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<control::Stopped>()) << got.error().full();

  // The server may note a broken request only after put has returned, so the test waits for both.
  // Even the paused upload reaches the server, but without a whole body.
  auto requests = server.wait_for(2);
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) EXPECT_FALSE(r.whole);
  EXPECT_TRUE(waits().empty());
}

TEST_F(HttpStoreTest, AnUploadThatFinishesAfterAStopIsStillStopped) {
  // The stop comes while the last (and only) piece is paced: the whole body
  // goes out and storage takes it, but the job asked to stop.
  platform::FakeClock pace_clock;
  platform::FakeSleeper pace_sleeper(pace_clock);
  control::Control control(pace_clock, pace_sleeper);
  control.set_upload_limit(1'000'000);
  pace_sleeper.on_sleep([&](uint64_t) { control.stop(); });
  server.queue(ok());
  // Ten bytes make a single piece, so no later read of the body can notice the stop. The upload
  // has to look for it once more after the answer.
  auto got = put(Bytes(10, 1), control);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is<control::Stopped>()) << got.error().full();
  auto requests = server.wait_for(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].whole);
  EXPECT_EQ(server.queued(), 0u) << "storage answered";
}

// Each page's token leads to the next request, and a failed page is asked for again with the same
// token, so the pages before it are not fetched twice. That makes six requests: one for the first
// page, three for the second and two for the third.
TEST_F(HttpStoreTest, ListingsFollowEveryPageInOrder) {
  server.queue(ok(page({"pre/snapshots/a", "pre/snapshots/b"}, "t1")));
  server.queue(error(500, "InternalError"), 2);
  server.queue(ok(page({"pre/snapshots/c", "other/snapshots/d"}, "t/2+=")));
  server.queue(error(503, "SlowDown"));
  server.queue(ok(page({"pre/snapshots/e"})));
  auto got = store.list("snapshots/");
  ASSERT_TRUE(got) << got.error().full();
  // The store's prefix is taken off where a key starts with it; a key outside the prefix is handed
  // on as it came.
  EXPECT_EQ(keys_of(*got), (std::vector<std::string>{"snapshots/a", "snapshots/b", "snapshots/c",
                                                     "other/snapshots/d", "snapshots/e"}));
  // The size is the one page() wrote, the length of the key with its prefix: 15.
  EXPECT_EQ((*got)[0].size, std::string("pre/snapshots/a").size());
  // This is 2009-10-12T17:50:30Z, the date that page() gives each entry, in Unix seconds.
  EXPECT_EQ((*got)[0].modified, 1255369830);
  EXPECT_EQ(waits(), (std::vector<int64_t>{500, 1000, 500})) << "each page counts its attempts anew";
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(requests[0].target, "/bk?list-type=2&prefix=pre%2Fsnapshots%2F");
  EXPECT_EQ(requests[1].target, "/bk?list-type=2&prefix=pre%2Fsnapshots%2F&continuation-token=t1");
  // A token is opaque text and must be escaped: an unescaped plus sign in a query is often read as
  // a space.
  EXPECT_EQ(requests[5].target,
            "/bk?list-type=2&prefix=pre%2Fsnapshots%2F&continuation-token=t%2F2%2B%3D");
}

// Pages that can't be read are asked for six times, as a later answer may be whole. A 404 ends the
// listing at once, and so does a repeated token, since following it could go round forever.
TEST_F(HttpStoreTest, ListingFailures) {
  struct Case {
    std::vector<ScriptedAnswer> answers;
    std::string message;
    uint16_t refused;
  };
  // A lone E9 byte is an accented letter in Latin-1, but in UTF-8 it begins a longer sequence that
  // is missing here.
  std::string latin1 = page({"pre/caf\xE9"});
  const std::vector<Case> cases = {
      {{error(404, "NoSuchBucket")}, "listing snapshots/: HTTP 404: NoSuchBucket", 404},
      {std::vector<ScriptedAnswer>(6, ok(page({"pre/a"})).with("Content-Encoding", "gzip")),
       "listing snapshots/: storage packed its answer, which nothing asked for", 0},
      {std::vector<ScriptedAnswer>(6, ok(latin1)), "storage sent a listing page that isn't UTF-8 text", 0},
      {std::vector<ScriptedAnswer>(6, ok("<html>busy</html>")),
       "storage answered a listing with something else", 0},
      {{ok(page({"pre/a"}, "t1")), ok(page({"pre/b"}, "t1"))},
       "listing snapshots/: storage sent a page it had sent before", 0},
  };
  for (const Case& c : cases) {
    for (const auto& a : c.answers) server.queue(a);
    auto got = store.list("snapshots/");
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(refused_status(got.error()), c.refused);
    // An empty queue shows that each case used up its answers, and so how many attempts it made.
    EXPECT_EQ(server.queued(), 0u) << c.message;
  }
}

// Limits small enough to reach with a few short pages: five entries, 40 bytes of keys and two
// followed tokens.
struct LimitedListTest : HttpStoreTest {
  LimitedListTest() : HttpStoreTest(ListLimits{5, 40, 2}) {}
};

TEST_F(LimitedListTest, EndlessListingsAreCutOff) {
  const std::string more = "listing p: storage listed more than this computer could have written";
  struct Case {
    std::vector<std::string> pages;
    std::string message;  // empty: succeeds
  };
  // Each limit is tried at its edge and one past it, over several pages, so the totals must carry
  // over from page to page. Keys count without the store's prefix: two of 20 bytes make 40 and
  // pass, though with "pre/" they would be 48. Empty pages add no entries or bytes, so only the
  // limit on tokens stops those.
  const std::vector<Case> cases = {
      // Five entries and 40 key bytes are the most; two tokens may be followed.
      {{page({"pre/a1", "pre/a2"}, "1"), page({"pre/a3", "pre/a4"}, "2"), page({"pre/a5"})}, ""},
      {{page({"pre/a1", "pre/a2", "pre/a3"}, "1"), page({"pre/a4", "pre/a5", "pre/a6"})}, more},
      {{page({"pre/" + std::string(20, 'k')}, "1"), page({"pre/" + std::string(20, 'k')})}, ""},
      {{page({"pre/" + std::string(20, 'k')}, "1"), page({"pre/" + std::string(21, 'k')})}, more},
      {{page({}, "1"), page({}, "2"), page({}, "3")},
       "listing p: storage listed more pages than this computer could have written"},
  };
  for (const Case& c : cases) {
    for (const auto& p : c.pages) server.queue(ok(p));
    auto got = store.list("p");
    EXPECT_EQ(server.queued(), 0u);
    if (c.message.empty()) {
      EXPECT_TRUE(got) << got.error().full();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.message);
    }
  }
}

// The same fixture with a second bucket, cold-bk, whose keys lie under frozen/ while the main
// bucket keeps pre/.
struct ColdBucketTest : HttpStoreTest {
  ColdBucketTest() : HttpStoreTest({}, std::pair<std::string, std::string>{"cold-bk", "frozen/"}) {}
};

// A second bucket keeps its keys under a prefix of its own: its listings must
// lose that prefix, or the prune's deletes of stray cold packs would name
// keys that don't exist and do nothing.
TEST_F(ColdBucketTest, ListedKeysLoseThePrefixOfTheBucketThatListed) {
  // Answers go out in the order they were queued, so the cold listing must be made first. A
  // listing of packs/cold/ goes to the second bucket alone, and one of packs/ to the main bucket
  // alone.
  server.queue(ok(page({"frozen/packs/cold/ab/abcd"})));
  server.queue(ok(page({"pre/packs/hot/cd/cdef"})));
  EXPECT_EQ(keys_of(store.list("packs/cold/").value()), std::vector<std::string>{"packs/cold/ab/abcd"});
  EXPECT_EQ(keys_of(store.list("packs/").value()), std::vector<std::string>{"packs/hot/cd/cdef"});
  auto requests = server.requests();
  EXPECT_EQ(requests[0].target, "/cold-bk?list-type=2&prefix=frozen%2Fpacks%2Fcold%2F");
  EXPECT_EQ(requests[1].target, "/bk?list-type=2&prefix=pre%2Fpacks%2F");

  server.queue(ScriptedAnswer::text(204));
  ASSERT_TRUE(store.remove("packs/cold/ab/abcd"));
  // The key goes back in just as it was listed, and the cold bucket's prefix is put in front of it
  // again.
  EXPECT_EQ(server.requests().back().target, "/cold-bk/frozen/packs/cold/ab/abcd");
}

// A 404 counts as success, because the object is gone either way. Other error statuses fail as
// Unwell after a single request.
TEST_F(HttpStoreTest, Deletes) {
  struct Case {
    ScriptedAnswer answer;
    std::string message;  // empty: succeeds
  };
  for (const Case& c : {Case{ScriptedAnswer::text(204), ""}, Case{ok(), ""},
                        Case{error(404, "NoSuchKey"), ""},
                        Case{error(403, "AccessDenied"), "deleting leases/x: HTTP 403: AccessDenied"},
                        Case{ScriptedAnswer::text(503), "deleting leases/x: HTTP 503: unknown"}}) {
    size_t before = server.requests().size();
    server.queue(c.answer);
    auto got = store.remove("leases/x");
    EXPECT_EQ(server.requests().size(), before + 1) << "deletes are tried once";
    EXPECT_EQ(server.requests().back().method, "DELETE");
    if (c.message.empty()) {
      EXPECT_TRUE(got) << got.error().full();
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_TRUE(got.error().is<Unwell>());
  }
}

// A thaw first reads one byte to see whether the object is readable. Only an InvalidObjectState
// refusal leads to a restore request; its 202, or a 409 saying a restore is already under way,
// means Pending, and a 200 means Ready. Failures say "checking" or "thawing" to show which of the
// two requests failed.
TEST_F(HttpStoreTest, Thaws) {
  const std::string key = "packs/cold/ab/abcd";
  struct Case {
    std::vector<ScriptedAnswer> answers;
    // Empty when the call is expected to fail.
    std::optional<Thaw> thaw;
    uint16_t refused;
    std::string message;
  };
  const ScriptedAnswer archived = error(403, "InvalidObjectState");
  const std::vector<Case> cases = {
      {{ScriptedAnswer::text(206, "x")}, Thaw::Ready, 0, ""},
      {{ok("x")}, Thaw::Ready, 0, ""},
      {{archived, ScriptedAnswer::text(202)}, Thaw::Pending, 0, ""},
      {{archived, error(409, "RestoreAlreadyInProgress")}, Thaw::Pending, 0, ""},
      {{archived, ok()}, Thaw::Ready, 0, ""},
      {{archived, error(403, "AccessDenied")}, {}, 403, "thawing " + key + ": HTTP 403: AccessDenied"},
      {{error(403, "AccessDenied")}, {}, 403, "checking " + key + ": HTTP 403: AccessDenied"},
      {{error(404, "NoSuchKey")}, {}, 404, "checking " + key + ": HTTP 404: NoSuchKey"},
      {{error(503, "SlowDown")}, {}, 0, "checking " + key + ": HTTP 503: SlowDown"},
  };
  for (const Case& c : cases) {
    size_t before = server.requests().size();
    for (const auto& a : c.answers) server.queue(a);
    auto got = store.thaw(key);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + c.answers.size()) << c.message;
    EXPECT_EQ(requests[before].method, "GET");
    // bytes=0-0 is a single byte, so checking a large pack doesn't download it.
    EXPECT_EQ(requests[before].header("range"), "bytes=0-0");
    // Two answers mean that the case expects a restore request after the check.
    if (c.answers.size() == 2) {
      const RecordedRequest& restore = requests[before + 1];
      EXPECT_EQ(restore.method, "POST");
      EXPECT_EQ(restore.target, "/bk/pre/packs/cold/ab/abcd?restore");
      EXPECT_EQ(restore.body, kRestoreBody);
      // The restore goes through the signer too and carries the headers it requires.
      EXPECT_EQ(restore.header("x-signed"), "yes");
    }
    if (c.thaw) {
      ASSERT_TRUE(got) << got.error().full();
      EXPECT_EQ(*got, *c.thaw);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(refused_status(got.error()), c.refused);
  }
  EXPECT_TRUE(waits().empty()) << "thaws are tried once";
  // None of these answers was given a Date, so there was nothing to set the clock from.
  EXPECT_EQ(store.clock_offset(), std::nullopt);
}

TEST_F(HttpStoreTest, ASignerThatThawsItselfIsAsked) {
  store.signer().thaw_answer_ = Thaw::Pending;
  server.queue(error(403, "InvalidObjectState"));
  // The one-byte check still comes first. Once it finds the object archived, the signer is asked,
  // and its Pending is handed on as the result.
  EXPECT_EQ(store.thaw("packs/cold/ab/abcd").value(), Thaw::Pending);
  // The signer gets the store's own key, without the bucket's prefix.
  EXPECT_EQ(store.signer().thawed_, std::vector<std::string>{"packs/cold/ab/abcd"});
  EXPECT_EQ(server.requests().size(), 1u) << "no restore request of the store's own";
}

}  // namespace
}  // namespace ferrolune::store::http
