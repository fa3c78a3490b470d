// A storage server that hangs: the system still takes connections and
// requests, but nothing comes back. The agent's log and the status note
// (the wait watch's stall) must say so from the first quiet stretch until
// bytes really come back, and not stop at the next attempt's request going
// out on a new connection. Real HTTP over loopback with short time-outs; the
// watch's own clock is a fake one, moved on by the server as it takes the
// first request.
#include "agent/run/stall_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/crypto/keys.h"
#include "core/store/http_client.h"
#include "tests/support/files.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::daemon {
namespace {

using std::chrono::milliseconds;
using store::http::Method;
using store::http::Request;
using testing::RecordedRequest;
using testing::ScriptedAnswer;

using testing::count_of;

TEST(HungStorage, TheNoteAndTheLogLastUntilBytesComeBack) {
  platform::FakeClock clock;
  testing::ScriptedServer server;
  // The first request waits a whole quiet stretch on the watch's clock; no
  // request to /hang or /put is ever answered.
  server.respond_with([&](const RecordedRequest& r) {
    if (r.target == "/answer") return ScriptedAnswer::text(200, "here");
    if (r.target == "/hang") clock.advance(store::kQuietLimit);
    ScriptedAnswer never;
    never.delay = milliseconds(60'000);
    return never;
  });
  store::http::ClientSettings settings;
  settings.io_timeout = milliseconds(300);
  store::http::Client client(settings, clock);

  ferrolune::testing::TempDir dir;
  const keys::Keys keys = keys::Keys::generate();
  log_storage_stalls(client.waits(),
                     std::make_shared<logs::Logs>(dir / "logs", logs::Redactor::of(keys), clock));
  auto log = [&] { return testing::read(dir / "logs/ferrolune.log"); };
  const std::string host = server.base_url().substr(std::string_view("http://").size());
  const auto start = clock.monotonic();

  ASSERT_FALSE(client.send(Request{Method::Get, server.base_url() + "/hang", {}, {}, {}}));
  client.waits().look();
  const store::Stall stall{host, start};
  EXPECT_EQ(client.waits().stalled(), stall);
  EXPECT_EQ(count_of(log(), " storage " + host + " isn't answering: nothing sent or received"), 1u)
      << log();

  // The next attempt goes out on a new connection, its request and body
  // taken by the system alone.
  const Bytes body(1000, 7);
  ASSERT_FALSE(client.send(Request{Method::Put, server.base_url() + "/put", {}, body, {}}));
  client.waits().look();
  EXPECT_EQ(client.waits().stalled(), stall);
  EXPECT_EQ(count_of(log(), "isn't answering"), 1u) << log();
  EXPECT_EQ(count_of(log(), "answers again"), 0u) << log();

  ASSERT_TRUE(client.send(Request{Method::Get, server.base_url() + "/answer", {}, {}, {}}));
  EXPECT_EQ(client.waits().stalled(), std::nullopt);
  EXPECT_EQ(count_of(log(), " storage " + host + " answers again\n"), 1u) << log();
  EXPECT_EQ(count_of(log(), "isn't answering"), 1u) << log();
}

}  // namespace
}  // namespace ferrolune::daemon
