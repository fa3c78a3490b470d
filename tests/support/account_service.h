// A fake account service of the hosted storage, on the scripted loopback
// server, with accounts, sessions and devices held in memory.
//
// It serves the "/v1/" paths the program calls: sign-in (start, verify, the
// second step), the device list, adding a device, taking one over and
// finishing the move, the billing page, and the storage paths ("/v1/sign",
// "/v1/usage", "/v1/thaw"). "/v1/sign" answers with requests presigned for
// an S3 server (s3rver in tests) under a prefix of the device's own,
// "devices/<id>/". A take-over proof is checked with OpenSSL's Ed25519
// verifier against the verifier the device was added with.
//
// Faults: script(path, answer) makes the next requests of that path get the
// scripted answer instead (401, 402, 429, 503, 507, slow answers, bodies
// that are not JSON); queue() on server() does the same for the next
// requests of any path. Every request is recorded, byte for byte.
//
// The fake's own refusals carry {"error": text}. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scripted_server.h"

namespace ferrolune::testing {

class FakeAccountService {
 public:
  // The sign-in code of every account, and the second-step code that the
  // fake's "authenticator app" shows.
  static constexpr std::string_view kCode = "123456";
  static constexpr std::string_view kSecondCode = "654321";
  static constexpr std::string_view kBillingUrl = "https://checkout.stripe.com/c/pay/cs_test_1";

  // Presigns storage requests for `bucket` on `s3_endpoint`.
  FakeAccountService(std::string s3_endpoint, std::string bucket);

  // The service's base URL.
  std::string api() const { return server_.base_url(); }
  ScriptedServer& server() { return server_; }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The recorded requests of one path (query dropped).
  std::vector<RecordedRequest> requests_to(std::string_view path) const;

  // The next `times` requests of `path` get `answer`.
  void script(std::string path, ScriptedAnswer answer, size_t times = 1);

  // Set-up without requests: an account, a session of it, a device of it.
  void add_account(const std::string& email, bool second_step = false);
  std::string sign_in(const std::string& email);
  // Gives the device's token; its id is "d<n>", counted from 1.
  std::string add_device(const std::string& email, const std::string& name,
                         const std::string& verifier);

  // Sent with every "/v1/sign" answer from now on (none: not sent).
  void set_instruction(std::optional<std::string> text);
  // The word of every "/v1/thaw" answer.
  void set_thaw(std::string word);
  // The challenge of the next take-over; random bytes without one.
  void set_challenge(std::string hex);

  // What the device reported, and whether its move is finished.
  uint64_t stored_bytes(const std::string& device_id) const;
  bool moving(const std::string& device_id) const;
  // The key prefix of a device's objects.
  static std::string prefix_of(const std::string& device_id) { return "devices/" + device_id + "/"; }

 private:
  struct Account {
    bool second_step = false;
  };
  struct Device {
    std::string id, account, name, verifier, token, challenge;
    int64_t last_seen = 0;
    uint64_t stored_bytes = 0;
    bool moving = false;
  };
  struct Call;

  ScriptedAnswer handle(const RecordedRequest& request);
  ScriptedAnswer route(Call& call);
  ScriptedAnswer sign_in_paths(Call& call);
  ScriptedAnswer device_paths(Call& call);
  ScriptedAnswer storage_paths(Call& call);
  ScriptedAnswer sign(Call& call, const Device& device);
  std::optional<ScriptedAnswer> scripted(const std::string& path);
  // The device or account of the call's bearer token (locked by the caller).
  Device* device_of(const Call& call);
  const std::string* account_of(const Call& call);
  std::string new_device(const std::string& email, const std::string& name,
                         const std::string& verifier);

  const std::string s3_endpoint_, bucket_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<ScriptedAnswer>> scripts_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> sessions_;  // token -> e-mail address
  std::vector<Device> devices_;
  std::optional<std::string> instruction_;
  std::string thaw_ = "ready";
  std::string challenge_;
  uint64_t serial_ = 0;
  ScriptedServer server_;  // last: it stops before the state it reads goes
};

}  // namespace ferrolune::testing
