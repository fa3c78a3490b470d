// The HTTP agent of the network stores, over libcurl: sends one request and
// hands back its answer, whatever the status. A 4xx or 5xx answer is an
// answer like any other; only a failure to connect, to send the request or to
// receive the answer's head (time-outs and TLS failures included) is an
// error, so callers judge every status themselves.
//
// Contract of a call:
//   - every request carries "accept-encoding: identity", then the caller's
//     headers in their order (an upload's or restore's content-length comes
//     first, from the body's size); nothing else is added but what the
//     library always sends;
//   - connecting may take `connect_timeout`; once the request has gone out
//     the answer's head must arrive within `head_timeout`; every single read
//     and write may stall for at most `io_timeout`; `total_timeout`, when set,
//     bounds the whole call;
//   - how much of the body is kept is decided by the request's `keep` once
//     the head has arrived; when more comes, the transfer ends there (the
//     connection is dropped) and the answer says it was cut, so a caller
//     that asks for L + 1 bytes never holds more;
//   - upload bodies stream from the caller's buffer through a WatchedBody,
//     which ends the request as soon as its run control is paused or stopped;
//   - a call ends with control::Stopped as soon as the work it serves is
//     stopped (core/control/serving.h), whatever storage is doing;
//   - HTTP/1.1 with keep-alive; proxies from the usual environment variables;
//     TLS verified against the system's roots.
//
// Thread-safety: a Client may be used from any number of threads at once.
// Each call takes an idle connection of its host from the pool or opens one,
// and gives it back afterwards; the pool keeps at most `idle_per_host` idle
// connections per host and `idle_total` in all, and closes the rest. The
// pool's lock is held only while taking or giving back, never during a call.
// A WatchedBody belongs to one upload on one thread. The wait watch is
// thread-safe of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/thread_safety.h"
#include "core/control/control.h"
#include "core/store/http_head.h"
#include "core/store/signer.h"
#include "core/store/wait_watch.h"

namespace ferrolune::store::http {

struct ClientSettings {
  std::chrono::milliseconds io_timeout{60'000};
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds head_timeout{120'000};
  std::optional<std::chrono::milliseconds> total_timeout;  // none: no limit
  size_t idle_per_host = 8;
  size_t idle_total = 10;
};

// The body of an upload: hands out the caller's bytes in pieces of at most
// 64 KiB, each paced by the run control, and fails with control::Stopped as
// soon as the control is no longer running (paused or stopped).
class WatchedBody {
 public:
  static constexpr size_t kPiece = 65'536;

  WatchedBody(ByteView data, control::Control& control) : data_(data), control_(control) {}
  // Fills part of `buffer`; 0 at the end of the data.
  Result<size_t> read(std::span<uint8_t> buffer);
  // Starts again from the first byte (when a kept-alive connection turned
  // out to be closed and the request goes out again on a new one).
  void rewind() { position_ = 0; }
  uint64_t size() const { return data_.size(); }
  uint64_t position() const { return position_; }

 private:
  ByteView data_;
  control::Control& control_;
  uint64_t position_ = 0;
};

struct Answer : Head {
  Bytes body;                         // at most what `keep` asked for
  bool cut = false;                   // more was coming; the transfer was ended
  std::optional<Error> body_failure;  // the body broke off after the head
};

// How many bytes of the body to keep, decided from the head.
using KeepPlan = std::function<uint64_t(const Head&)>;

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;
  // None, fixed bytes (borrowed), or a streamed upload (borrowed).
  std::variant<std::monostate, ByteView, WatchedBody*> body;
  KeepPlan keep;  // none: keep nothing of the body
};

class Client {
 public:
  // `clock` times the wait watch only, and must outlive the client.
  explicit Client(ClientSettings settings = {},
                  const platform::Clock& clock = platform::system_clock());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientSettings& settings() const { return settings_; }
  Result<Answer> send(const Request& request);
  // Whether calls have been waiting on storage with nothing moving: every
  // call begins and ends in it, and every piece sent or received moves it
  // (only what is received ends a stall told).
  WaitWatch& waits() { return waits_; }

  // Idle connections kept now (for tests of the pool).
  size_t idle() const FL_EXCLUDES(pool_mutex_);

 private:
  struct Handle;
  std::unique_ptr<Handle> take(const std::string& host) FL_EXCLUDES(pool_mutex_);
  void give_back(const std::string& host, std::unique_ptr<Handle> handle) FL_EXCLUDES(pool_mutex_);

  const ClientSettings settings_;
  WaitWatch waits_;
  mutable Mutex pool_mutex_;
  std::map<std::string, std::vector<std::unique_ptr<Handle>>> idle_ FL_GUARDED_BY(pool_mutex_);
  size_t idle_count_ FL_GUARDED_BY(pool_mutex_) = 0;
};

// HOST[:PORT] of a URL, as a person names the storage it reaches.
std::string host_and_port(std::string_view url);

}  // namespace ferrolune::store::http
