// The signer of the hosted storage: this computer holds no storage
// credentials, so every storage operation is sent to the account service's
// "/v1/sign" with the device token, and the service answers with a ready
// request (method, URL, headers) that the HTTP store then sends to storage.
// The same signer reports usage ("/v1/usage"), asks for cold objects to be
// thawed ("/v1/thaw"), and hands the maker's signed instructions, which may
// ride on any "/v1/sign" answer, to the handler the agent registered.
//
// Contract:
//   - one sign is one "/v1/sign" call with a batch of one operation; keys
//     and prefixes are sent without the device's prefix, which the service
//     keeps and prefix() reports;
//   - a 401 of "/v1/sign" and "/v1/thaw" becomes a refusal 401 that says
//     this computer is no longer connected to a backup; every other failure
//     comes unchanged from post_json, and nothing is retried here;
//   - an instruction text reaches the handler once: the digests of the last
//     kRecentInstructions handed over are kept (in memory only), and an
//     instruction that arrives before a handler is registered is dropped,
//     not remembered. The signer never reads an instruction itself.
//
// Thread-safety: every method may run on any number of threads at once. The
// ring's lock is held only to look up and insert a digest, never across a
// request or the handler's call, so one text is handed over once even when
// several answers carry it at the same time. The handler is set once; later
// registrations are dropped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>  // std::once_flag
#include <string>
#include <utility>
#include <vector>

#include "base/thread_safety.h"
#include "core/json/json_record.h"
#include "core/store/cloud_service.h"
#include "core/store/signer.h"

namespace ferrolune::store::cloud {

// How many instruction digests are remembered.
inline constexpr size_t kRecentInstructions = 64;

// One ready request of a "/v1/sign" answer.
struct SignedOut {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  bool operator==(const SignedOut&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<SignedOut>("SignedOut", field("method", &SignedOut::method, required),
                             field("url", &SignedOut::url, required),
                             field("headers", &SignedOut::headers, required));
  }
};

// A "/v1/sign" answer, without its "instruction", which is read apart.
struct Reply {
  std::string prefix;  // the device's key prefix in storage
  std::vector<SignedOut> signed_out;
  bool operator==(const Reply&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<Reply>("Reply", field("prefix", &Reply::prefix, required),
                         field("signed", &Reply::signed_out, required));
  }
};

// The operation object of one request, as "/v1/sign" takes it.
json::Value operation(const http::SignRequest& request);
// The request to send from a signed operation: the method must be one of
// the four, in upper case.
Result<http::Signed> signed_request(SignedOut out);
// What a "/v1/thaw" answer says about `key`.
Result<Thaw> thaw_answer(const json::Value& answer, std::string_view key);

class CloudSigner final : public http::Signer {
 public:
  // Makes no request and cannot fail.
  CloudSigner(std::string_view api, std::string device_token, const ServiceSeams& seams = {});

  // The device's key prefix: a "/v1/sign" with an empty batch.
  Result<std::string> prefix();
  // One "/v1/sign" call with `batch` (a JSON array of operations); hands a
  // new instruction of the answer to the handler.
  Result<Reply> sign_batch(const json::Value& batch);

  Result<http::Signed> sign(const http::SignRequest& request) override;
  Result<void> report_usage(uint64_t stored_bytes) override;
  void on_instruction(InstructionHandler handler) override;
  // Always answers: the hosted storage never takes the store's own restore
  // request.
  Result<http::ThawAnswer> thaw(std::string_view key) override;

 private:
  using Digest = std::array<uint8_t, 32>;
  // Shared by every thread; held by pointer so that the signer can move
  // into its store.
  struct Shared {
    std::unique_ptr<http::Client> agent;
    std::once_flag handler_once;
    std::atomic<bool> handler_set{false};
    InstructionHandler handler;
    Mutex ring_mutex;
    std::deque<Digest> recent FL_GUARDED_BY(ring_mutex);  // oldest first
  };

  void hand_over(const json::Value& answer);
  // Whether the digest was new; remembers it when it was.
  bool remember(const Digest& digest);

  std::string api_;
  std::string device_token_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace ferrolune::store::cloud
