/*
 * Runs the HTTP client against scripted servers on loopback, which play out queued or computed
 * answers and record what they receive. A call that fails before the response head returns an
 * error; once the head has come it returns an Answer, and a later break is told in its
 * body_failure. A keep plan sees the head and limits how much of the body is kept. Uploads are
 * read through a WatchedBody tied to a Control, and a Serving object ties a thread's calls to one,
 * so that pausing or stopping work can end a transfer. Further tests cover timeouts, proxies, wait
 * reporting and connection reuse.
 */
#include "core/store/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "base/error_kinds.h"
#include "core/control/serving.h"
#include "tests/support/scripted_server.h"

namespace ferrolune::store::http {
namespace {

using testing::RecordedRequest;
using testing::ScriptedAnswer;
using testing::ScriptedServer;
using std::chrono::milliseconds;

// A plan that ignores the head and keeps at most n bytes of the body.
KeepPlan keep(uint64_t n) {
  return [n](const Head&) { return n; };
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Members are destroyed in reverse order, so the client goes first, while its server is still up.
struct HttpClientTest : ::testing::Test {
  Result<Answer> get(std::string path, KeepPlan plan = keep(1000)) {
    return client.send(Request{Method::Get, server.base_url() + path, {}, {}, std::move(plan)});
  }
  ScriptedServer server;
  Client client;
};

TEST_F(HttpClientTest, EveryStatusIsAnAnswer) {
  // One answer is queued per round, so a redirect that was followed or a 503 that was retried
  // would not come back with its own status. The header is queued as "X-Tag" and read as "x-tag",
  // which shows that lookup ignores case.
  for (uint16_t status : {200, 206, 302, 403, 404, 429, 500, 503}) {
    server.queue(ScriptedAnswer::text(status, "body of " + std::to_string(status)).with("X-Tag", "t"));
    auto answer = get("/k");
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->header("x-tag"), "t");
    {
      EXPECT_EQ(answer->body, bytes("body of " + std::to_string(status)));
    }
    EXPECT_FALSE(answer->cut);
    EXPECT_FALSE(answer->body_failure);
  }
}

TEST_F(HttpClientTest, SendsIdentityEncodingThenTheCallersHeadersInOrder) {
  server.queue(ScriptedAnswer::text(204));
  Headers headers = {{"x-amz-storage-class", "DEEP_ARCHIVE"}, {"range", "bytes=0-0"}, {"x-a", "1"}};
  // The path is already percent-encoded and must reach the server unchanged: encoding it again
  // would turn "%20" into "%2520" and no longer match a signed URL.
  ASSERT_TRUE(client.send(Request{Method::Delete, server.base_url() + "/a%20b?x=1", headers, {}, {}}));
  RecordedRequest r = server.requests().at(0);
  EXPECT_EQ(r.method, "DELETE");
  EXPECT_EQ(r.target, "/a%20b?x=1");
  EXPECT_EQ(r.header("accept-encoding"), "identity");
  EXPECT_EQ(r.header("expect"), "");
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  // Compares from the first caller header to the end of the list, so this also fails if the client
  // adds a header after the caller's.
  auto at = std::find(names.begin(), names.end(), "x-amz-storage-class");
  ASSERT_NE(at, names.end());
  EXPECT_EQ(std::vector<std::string>(at, names.end()),
            (std::vector<std::string>{"x-amz-storage-class", "range", "x-a"}));
}

TEST_F(HttpClientTest, KeepsNoMoreThanAskedAndCutsTheRest) {
  struct Case {
    std::string body;
    bool declared;
    uint64_t keep;
    size_t kept;
    bool cut;
  };
  std::string big(300'000, 'b');
  // A cut means that bytes were left out, not that the limit was reached: ten bytes under a limit
  // of 10 are whole, under a limit of 9 they are cut to nine. The result is the same with or
  // without a declared length, and a cut is not a body failure. A limit of 0 keeps nothing but
  // still gives an answer.
  for (const Case& c : {Case{"0123456789", true, 11, 10, false}, Case{"0123456789", false, 11, 10, false},
                        Case{"0123456789", true, 10, 10, false}, Case{"0123456789", true, 9, 9, true},
                        Case{big, false, 1001, 1001, true}, Case{big, true, 0, 0, true}}) {
    ScriptedAnswer a = ScriptedAnswer::text(200, c.body);
    a.declare_length = c.declared;
    server.queue(a);
    auto answer = get("/k", keep(c.keep));
    ASSERT_TRUE(answer) << answer.error().full();
    EXPECT_EQ(answer->body.size(), c.kept) << c.keep;
    EXPECT_EQ(answer->cut, c.cut) << c.keep;
    EXPECT_FALSE(answer->body_failure);
  }
}

TEST_F(HttpClientTest, TheKeepPlanSeesTheHead) {
  server.queue(ScriptedAnswer::text(404, "error body").with("Content-Encoding", "gzip"));
  std::optional<Head> seen;
  // The plan can choose by status and headers because it runs once the head is known. Returning 0
  // drops the error body, yet the call still succeeds.
  auto answer = get("/k", [&](const Head& h) {
    seen = h;
    return 0;
  });
  ASSERT_TRUE(answer);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->status, 404);
  EXPECT_EQ(seen->header("content-encoding"), "gzip");
  EXPECT_TRUE(answer->body.empty());
}

TEST_F(HttpClientTest, UploadsStreamWithTheirLengthFirst) {
  Bytes data(200'000);
  // The cast wraps at 256, so neighbouring bytes differ and a shifted body would not compare
  // equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  // The empty upload must still announce a content-length of 0. Each round makes a new body,
  // because reading moves its position forward.
  for (size_t size : {size_t{0}, data.size()}) {
    server.queue(ScriptedAnswer::text(200));
    control::Control control;
    WatchedBody body(ByteView(data).first(size), control);
    Request put{Method::Put, server.base_url() + "/obj", {{"x-signed", "s"}}, &body, {}};
    auto answer = client.send(put);
    ASSERT_TRUE(answer) << answer.error().full();
    RecordedRequest r = server.requests().back();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_TRUE(r.whole);
    EXPECT_EQ(r.header("content-length"), std::to_string(size));
    EXPECT_EQ(r.body, std::string(data.begin(), data.begin() + static_cast<ptrdiff_t>(size)));
    EXPECT_EQ(body.position(), size);
  }
}

TEST_F(HttpClientTest, PostsFixedBytesWithoutAFormType) {
  server.queue(ScriptedAnswer::text(202));
  std::string text = "<RestoreRequest/>";
  auto answer = client.send(Request{Method::Post, server.base_url() + "/k?restore", {{"x-sum", "1"}},
                                    as_bytes(text), {}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 202);
  RecordedRequest r = server.requests().at(0);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, text);
  // HTTP libraries may label a POST as form data on their own; here the caller's headers must go
  // out without such an addition.
  EXPECT_EQ(r.header("content-type"), "");
  EXPECT_EQ(r.header("content-length"), std::to_string(text.size()));
}

TEST_F(HttpClientTest, APausedOrStoppedBodyEndsTheRequest) {
  Bytes data(1 << 20, 7);
  for (bool stop : {false, true}) {
    control::Control control;
    // The cast gives both arms of the conditional the type void, as pause() returns a value.
    stop ? control.stop() : (void)control.pause();
    WatchedBody body(data, control);
    auto answer = client.send(Request{Method::Put, server.base_url() + "/obj", {}, &body, {}});
    ASSERT_FALSE(answer);
    // The caller must be able to tell paused or stopped work from a broken connection, so the
    // error is Stopped and carries no OsError.
    EXPECT_TRUE(answer.error().is<control::Stopped>()) << answer.error().debug();
    EXPECT_FALSE(answer.error().has<OsError>()) << answer.error().debug();
    EXPECT_EQ(body.position(), 0u);
  }
  // The client can return before the server has recorded the request, hence the wait. Both
  // requests reached the server, but neither body was whole.
  auto requests = server.wait_for(2);
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) EXPECT_FALSE(r.whole);
  EXPECT_EQ(server.queued(), 0u);
}

// Whether a call ended with the stop: before the head, or in the body.
bool ended_by_stop(const Result<Answer>& answer) {
  if (!answer) return answer.error().is<control::Stopped>();
  return answer->body_failure && answer->body_failure->is<control::Stopped>();
}

// Work stopped while its call waits on storage: the call ends with the stop
// at once, whether no answer came or the body stalled, and storage's time
// limits (minutes) never come into it. Another job's call, on a thread that
// serves other work, goes on to its answer.
TEST_F(HttpClientTest, ACallEndsWhenTheWorkItServesStops) {
  // The two calls may arrive in either order, so answers are chosen by target; a queue would hand
  // them out by arrival.
  server.respond_with([](const RecordedRequest& r) {
    ScriptedAnswer a = ScriptedAnswer::text(200, std::string(1000, 's'));
    if (r.target == "/silent") a.delay = milliseconds(600'000);
    if (r.target == "/stalling") a.stall_after = 100;
    if (r.target == "/other") a.delay = milliseconds(500);
    return a;
  });
  for (std::string path : {"/silent", "/stalling"}) {
    SCOPED_TRACE(path);
    // The server's record grows across rounds: the first waits for 2 requests in total, the second
    // for 4.
    const size_t before = server.requests().size();
    control::Control stopped, other;
    // Placeholders that the threads overwrite. They do not count as a stop, so a call that was
    // never made fails the test.
    Result<Answer> mine = fail("not sent"), theirs = fail("not sent");
    std::thread serving_stopped([&] {
      // Created inside the thread, since it ties this thread's calls to the control, and kept
      // alive until the call returns.
      const control::Serving serving(&stopped);
      mine = get(path, keep(2000));
    });
    std::thread serving_other([&] {
      const control::Serving serving(&other);
      theirs = get("/other", keep(2000));
    });
    // Both calls must be under way before the stop. A call begun after it would go out as normal,
    // as a later test shows, and here would wait out the ten-minute delay.
    ASSERT_EQ(server.wait_for(before + 2).size(), before + 2);
    stopped.stop();
    // Joining first makes the results written by the threads safe to read here.
    serving_stopped.join();
    serving_other.join();
    EXPECT_TRUE(ended_by_stop(mine)) << (mine ? "an answer" : mine.error().debug());
    ASSERT_TRUE(theirs) << theirs.error().full();
    // The stop of one control left the other call alone: it outlasted its half-second delay and
    // kept all 1000 bytes.
    EXPECT_EQ(theirs->body.size(), 1000u);
  }
}

// What the wait watch hears of how a call ended, which is what the status
// says of storage: a call given up because its work stopped leaves nothing
// waiting on storage behind it, and a connection turned away is known at
// once.
TEST(HttpClientWaitsTest, TheWatchHearsHowACallEnded) {
  platform::FakeClock clock;
  ScriptedServer server;
  server.respond_with([](const RecordedRequest&) {
    ScriptedAnswer never = ScriptedAnswer::text(200);
    never.delay = milliseconds(600'000);
    return never;
  });
  Client client(ClientSettings{}, clock);
  control::Control control;
  std::thread waiting([&] {
    const control::Serving serving(&control);
    (void)client.send(Request{Method::Get, server.base_url() + "/silent", {}, {}, {}});
  });
  // The request must be waiting before the clock moves, or the time added would not count towards
  // its wait.
  ASSERT_EQ(server.wait_for(1).size(), 1u);
  // Only the fake clock advances, so the quiet limit passes without a real wait.
  clock.advance(kQuietLimit);
  EXPECT_NE(client.waits().stalled(), std::nullopt);
  control.stop();
  waiting.join();
  EXPECT_EQ(client.waits().stalled(), std::nullopt);

  uint16_t closed = 0;
  {
    ScriptedServer gone;
    // The port was just in use by a server that is gone at the end of the block, so a connection
    // to it should be refused.
    closed = gone.port();
  }
  // The fake clock stands still from here, so the time recorded for the refusal can be compared
  // exactly.
  const auto tried = clock.monotonic();
  const std::string url = fmt::format("http://127.0.0.1:{}/k", closed);
  ASSERT_FALSE(client.send(Request{Method::Get, url, {}, {}, {}}));
  // The watch names the host and port without scheme or path. A refusal is reported apart from a
  // stall, so stalled() stays empty.
  EXPECT_EQ(client.waits().turned_away(), (Stall{fmt::format("127.0.0.1:{}", closed), tried}));
  EXPECT_EQ(client.waits().stalled(), std::nullopt);
}

// A call begun after its work stopped is the work letting go of what it
// holds: it goes out and gets its answer.
TEST_F(HttpClientTest, ACallBegunAfterTheStopStillGoesOut) {
  control::Control control;
  control.stop();
  const control::Serving serving(&control);
  server.queue(ScriptedAnswer::text(204));
  auto answer = client.send(Request{Method::Delete, server.base_url() + "/lease", {}, {}, {}});
  ASSERT_TRUE(answer) << answer.error().full();
  EXPECT_EQ(answer->status, 204);
}

TEST(WatchedBodyTest, HandsOutPacedPiecesUntilPaused) {
  platform::FakeClock clock;
  platform::FakeSleeper sleeper(clock);
  control::Control control(clock, sleeper);
  // The limit gives the pacing a reason to sleep, and the fake sleeper counts the sleeps.
  control.set_upload_limit(1'000'000);
  Bytes data(200'000, 1);
  WatchedBody body(data, control);
  Bytes buffer(100'000);
  // A read returns at most one piece even when the buffer has more room, and no more than the
  // buffer holds when that is smaller, as the next read of 10 shows.
  EXPECT_EQ(body.read(buffer).value(), WatchedBody::kPiece);
  EXPECT_EQ(body.read(std::span(buffer).first(10)).value(), 10u);
  EXPECT_GT(sleeper.sleeps(), 0u) << "the pieces pass through the run control's pacing";
  control.pause();
  auto paused = body.read(buffer);
  ASSERT_FALSE(paused);
  EXPECT_TRUE(paused.error().is<control::Stopped>()) << paused.error().debug();
  // The refused read took nothing, so after resume() reading goes on from the same byte.
  EXPECT_EQ(body.position(), WatchedBody::kPiece + 10);
  control.resume();
  // Starts from what was already handed out. A read of 0 marks the end, and the sum shows that the
  // pause neither lost nor repeated bytes.
  uint64_t total = body.position();
  while (auto n = body.read(buffer).value()) total += n;
  EXPECT_EQ(total, data.size());
}

TEST_F(HttpClientTest, FailuresBeforeTheHeadAreErrors) {
  server.queue(ScriptedAnswer::hanging_up());
  EXPECT_FALSE(get("/k"));

  // A port where nothing listens.
  uint16_t closed = 0;
  {
    ScriptedServer gone;
    closed = gone.port();
  }
  auto refused = client.send(Request{Method::Get, fmt::format("http://127.0.0.1:{}/k", closed), {}, {}, {}});
  ASSERT_FALSE(refused);
  // Leaves off the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(refused.error().message().find("onnect"), std::string::npos) << refused.error().full();
}

// Sets environment variables for one scope and puts back what was there.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    // Keeps the value from before the first call, so setting the same name twice still restores
    // the original. An empty optional records that the variable was not set.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was not set before is removed again, since an empty value is not the same as
  // none.
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old) {
        setenv(name.c_str(), old->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Behind a proxy from the environment, an HTTPS request first opens a tunnel;
// the proxy's "200" for that tunnel is not storage's answer. Here the tunnel
// opens and then carries nothing, so no answer ever comes.
TEST(HttpClientProxyTest, TheProxysTunnelIsNotTheAnswer) {
  ScriptedServer proxy;
  proxy.queue(ScriptedAnswer::text(200));
  // The first answer accepts the tunnel; this one closes it, so the TLS handshake through it
  // cannot finish.
  proxy.queue(ScriptedAnswer::hanging_up());
  ScopedEnv env;
  std::string proxy_url = proxy.base_url();
  env.set("https_proxy", proxy_url.c_str());
  env.set("HTTPS_PROXY", proxy_url.c_str());
  env.set("all_proxy", nullptr);
  env.set("ALL_PROXY", nullptr);
  env.set("no_proxy", nullptr);
  env.set("NO_PROXY", nullptr);
  ClientSettings settings;
  settings.connect_timeout = milliseconds(2'000);
  settings.io_timeout = milliseconds(2'000);
  Client client(settings);
  auto answer = client.send(Request{Method::Get, "https://127.0.0.1:1/k", {}, {}, keep(1000)});
  // The proxy saw nothing but the CONNECT. If its 200 were taken for the answer, the call would
  // succeed with that status.
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  ASSERT_FALSE(answer) << "status " << answer->status;
}

TEST(HttpClientTimeoutTest, SlowHeadsAndStalledBodiesEndTheCall) {
  ScriptedServer server;
  ClientSettings settings;
  // Both limits are equal here, and the message expected below is the one for a silent connection,
  // not the one for a late head.
  settings.head_timeout = milliseconds(300);
  settings.io_timeout = milliseconds(300);
  Client client(settings);

  ScriptedAnswer slow = ScriptedAnswer::text(200, "late");
  slow.delay = milliseconds(30'000);
  server.queue(slow);
  auto late = client.send(Request{Method::Get, server.base_url() + "/slow", {}, {}, keep(10)});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "storage sent or took nothing for 0.3 s");

  ScriptedAnswer stalled = ScriptedAnswer::text(200, std::string(1000, 's'));
  stalled.stall_after = 100;
  server.queue(stalled);
  auto broken = client.send(Request{Method::Get, server.base_url() + "/stall", {}, {}, keep(2000)});
  // The same silence has two outcomes: before the head it is an error, after it an Answer that
  // keeps the 100 bytes received and names the failure.
  ASSERT_TRUE(broken) << "the head came";
  EXPECT_EQ(broken->body.size(), 100u);
  ASSERT_TRUE(broken->body_failure);
  EXPECT_EQ(broken->body_failure->message(), "storage sent or took nothing for 0.3 s");
}

TEST(HttpClientTimeoutTest, AnUploadThatStorageStopsTakingEnds) {
  ScriptedServer server;
  ClientSettings settings;
  settings.io_timeout = milliseconds(300);
  Client client(settings);
  ScriptedAnswer deaf;
  // The server leaves the upload unread, so sending halts once the buffers fill, and the limit on
  // silence must end the call though no answer is due yet.
  deaf.stall_reading = true;
  server.queue(deaf);
  Bytes data(64 << 20, 1);  // more than loopback's buffers hold
  control::Control control;
  WatchedBody body(data, control);
  auto answer = client.send(Request{Method::Put, server.base_url() + "/obj", {}, &body, {}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "storage sent or took nothing for 0.3 s");
  EXPECT_LT(body.position(), data.size());
}

TEST(HttpClientTimeoutTest, AWholeCallMayBeBounded) {
  ScriptedServer server;
  ClientSettings settings;
  // The other limits keep their defaults, so this one ends the call. The head has already come, so
  // the timeout is reported in body_failure.
  settings.total_timeout = milliseconds(300);
  Client client(settings);
  ScriptedAnswer stalled = ScriptedAnswer::text(200, std::string(1000, 's'));
  stalled.stall_after = 100;
  server.queue(stalled);
  auto answer = client.send(Request{Method::Get, server.base_url() + "/k", {}, {}, keep(2000)});
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->body_failure);
  EXPECT_NE(answer->body_failure->message().find("imed out"), std::string::npos)
      << answer->body_failure->message();
}

TEST(HttpClientTimeoutTest, TheHeadTimeoutCountsFromTheRequest) {
  ScriptedServer server;
  ClientSettings settings;
  // With only the head limit shortened, the message speaks of a missing answer rather than of a
  // silent connection.
  settings.head_timeout = milliseconds(200);
  Client client(settings);
  ScriptedAnswer slow = ScriptedAnswer::text(200);
  slow.delay = milliseconds(30'000);
  server.queue(slow);
  auto late = client.send(Request{Method::Get, server.base_url() + "/slow", {}, {}, {}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "storage didn't answer within 0.2 s");
}

TEST_F(HttpClientTest, ReusesConnectionsAndKeepsABoundedPool) {
  for (int i = 0; i < 5; ++i) {
    server.queue(ScriptedAnswer::text(200, "x"));
    ASSERT_TRUE(get("/k"));
  }
  // Calls made one after another share a connection, which returns to the pool after each.
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(client.idle(), 1u);

  // Twelve calls at once need twelve connections; eight stay idle.
  ScriptedAnswer slow = ScriptedAnswer::text(200, "x");
  // The delay keeps the calls in flight together; without it some could finish early and lend
  // their connection to others.
  slow.delay = milliseconds(200);
  server.queue(slow, 12);
  {
    // The jthreads join when the vector is destroyed, so the idle count below is read after the
    // last call has ended.
    std::vector<std::jthread> calls;
    for (int i = 0; i < 12; ++i) calls.emplace_back([&] { EXPECT_TRUE(get("/k")); });
  }
  EXPECT_EQ(client.idle(), 8u);

  // Another host fills the pool to its total.
  ScriptedServer other;
  other.queue(slow, 4);
  {
    std::vector<std::jthread> calls;
    for (int i = 0; i < 4; ++i) {
      calls.emplace_back([&] {
        EXPECT_TRUE(client.send(Request{Method::Get, other.base_url() + "/k", {}, {}, {}}));
      });
    }
  }
  // Eight idle for the first host and four for this one would make twelve, but the pool as a whole
  // holds ten.
  EXPECT_EQ(client.idle(), 10u);
}

}  // namespace
}  // namespace ferrolune::store::http
