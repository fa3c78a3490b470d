/*
 * Forwards requests to the server behind and copies its answers back, unless the test has shut the
 * gate or holds them. The constructor makes pass_on the scripted server's responder, so it runs on
 * connection threads: it waits out a hold, checks the shut flag, then sends. One mutex and one
 * condition variable serve both the held requests and the test waiting for them.
 */
#include "tests/support/storage_gate.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/control/control.h"

namespace ferrolune::testing {
namespace {

using store::http::Method;

// Headers that belong to one hop, not to the request or answer itself.
bool per_hop(std::string_view name) {
  constexpr std::array<std::string_view, 6> kHop = {
      "host", "content-length", "connection", "transfer-encoding", "expect", "keep-alive"};
  return std::find(kHop.begin(), kHop.end(), name) != kHop.end();
}

Method method_of(std::string_view name) {
  if (name == "PUT") return Method::Put;
  if (name == "DELETE") return Method::Delete;
  if (name == "POST") return Method::Post;
  return Method::Get;
}

}  // namespace

// server_ is the last member, so it is destroyed first, while the mutex and client that pass_on
// uses still exist.
StorageGate::StorageGate(std::string behind) : behind_(std::move(behind)) {
  server_.respond_with([this](const RecordedRequest& request) { return pass_on(request); });
}

// The server's threads wait in the gate: they must be let go before the
// server joins them.
StorageGate::~StorageGate() { let_through(); }

void StorageGate::hold(std::string method, std::string prefix) {
  std::lock_guard lock(hold_mutex_);
  holding_.emplace(std::move(method), std::move(prefix));
}

void StorageGate::let_through() {
  std::lock_guard lock(hold_mutex_);
  holding_.reset();
  hold_changed_.notify_all();
}

// Counts the requests waiting now, not all that ever waited; one let through still counts until
// its thread wakes.
bool StorageGate::wait_until_held(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(hold_mutex_);
  return hold_changed_.wait_for(lock, limit, [&] { return held_ >= n; });
}

void StorageGate::wait_if_held(const RecordedRequest& request) {
  std::unique_lock lock(hold_mutex_);
  auto holds = [&] {
    return holding_ && request.method == holding_->first &&
           request.target.starts_with(holding_->second);
  };
  if (!holds()) return;
  ++held_;
  hold_changed_.notify_all();
  // The rule is read again at each wake, so a request stays held when a new matching hold is set
  // before its thread wakes.
  hold_changed_.wait(lock, [&] { return !holds(); });
  --held_;
}

ScriptedAnswer StorageGate::pass_on(const RecordedRequest& request) {
  wait_if_held(request);
  // Looked at after the wait, so a request held while the gate was open is refused if it was shut
  // meanwhile.
  if (shut_.load()) {
    refused_.fetch_add(1);
    return ScriptedAnswer::s3_error(403, "InvalidAccessKeyId");
  }
  store::http::Request out;
  out.method = method_of(request.method);
  out.url = behind_ + request.target;
  for (const auto& [name, value] : request.headers) {
    if (!per_hop(name)) out.headers.emplace_back(name, value);
  }
  const ByteView body(reinterpret_cast<const uint8_t*>(request.body.data()), request.body.size());
  if (out.method == Method::Put || out.method == Method::Post) out.body = body;
  out.keep = [](const store::http::Head&) { return UINT64_MAX; };
  Result<store::http::Answer> answer = client_.send(out);
  if (!answer) return ScriptedAnswer::hanging_up();
  ScriptedAnswer back;
  back.status = answer->status;
  for (const auto& [name, value] : answer->headers) {
    if (!per_hop(name)) back.headers.emplace_back(name, value);
  }
  back.body.assign(answer->body.begin(), answer->body.end());
  return back;
}

}  // namespace ferrolune::testing
