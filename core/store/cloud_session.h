// A person's signed-in state at the account service: signing in with an
// e-mailed code (and a second step when the account has one), listing the
// account's computers, adding this computer or taking over another's device,
// and turning the second step on and off. What it yields for the rest of the
// system is a device token, which the settings keep.
//
// Contract:
//   - input that fails check_email or check_code is never sent;
//   - only the device list retries: three attempts, 500 ms and 1000 ms
//     apart, and never once the service refused (a 4xx other than 429);
//   - no request rewords a 401: the service's own text reaches the person;
//   - a missing answer member has its own text ("no session", "no device
//     token", "no secret", "no link"); the lists fail with the JSON reader's
//     errors.
//
// Thread-safety: a session never changes once made; its requests only read
// it and may run on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/crypto/keys.h"
#include "core/json/json_record.h"
#include "core/store/cloud_service.h"

namespace ferrolune::store::cloud {

// One computer of the account.
struct DeviceInfo {
  std::string id;  // the device's id at the service
  std::string name;
  int64_t last_seen = 0;  // unix seconds
  uint64_t stored_bytes = 0;
  bool operator==(const DeviceInfo&) const = default;

  static constexpr auto json_form() {
    using namespace json;
    return record<DeviceInfo>("DeviceInfo", field("id", &DeviceInfo::id, required),
                              field("name", &DeviceInfo::name, required),
                              field("last_seen", &DeviceInfo::last_seen, required),
                              field("stored_bytes", &DeviceInfo::stored_bytes, required));
  }
};

// The account wants a second-step code before it gives a session.
struct SecondStepNeeded {
  bool operator==(const SecondStepNeeded&) const = default;
};

// The verifier of the take-over proofs that `master` signs: the public key
// of the key pair seeded by its service-proof key, as 64 lower-case hex
// digits.
std::string verifier_of(const keys::Keys& keys);

class Session;
using SignIn = std::variant<Session, SecondStepNeeded>;

class Session {
 public:
  // Signs in; `second` is the code of the authenticator app or a recovery
  // code, when the account asked for one.
  static Result<SignIn> verify(std::string_view api, std::string_view email, std::string_view code,
                               std::optional<std::string_view> second,
                               const ServiceSeams& seams = {});
  // A session from a token that an earlier sign-in gave. Sends nothing.
  static Session resume(std::string_view api, std::string token, const ServiceSeams& seams = {});

  const std::string& api() const { return api_; }
  const std::string& token() const { return token_; }

  // The account's computers, in the service's order.
  Result<std::vector<DeviceInfo>> devices() const;
  // Adds this computer; gives its device token.
  Result<std::string> add_device(std::string_view name, const keys::Keys& keys) const;
  // Takes over another computer's device; gives the device token.
  Result<std::string> inherit(std::string_view device_id) const;
  // The secret and the link that add the account to an authenticator app.
  Result<std::pair<std::string, std::string>> start_second_step() const;
  // Turns the second step on; gives the recovery codes, shown once.
  Result<std::vector<std::string>> confirm_second_step(std::string_view code) const;
  Result<void> end_second_step(std::string_view code) const;

 private:
  Session(std::string api, std::string token, const ServiceSeams& seams,
          std::shared_ptr<http::Client> agent);
  Result<json::Value> post(std::string_view path, const json::Value& body) const;
  Result<json::Value> get_devices(const http::Headers& headers) const;

  std::string api_;
  std::string token_;
  const platform::Sleeper* sleeper_;
  std::shared_ptr<http::Client> agent_;
};

// What a "/v1/auth/verify" answer says: a session token, or that a second
// step is needed.
Result<std::variant<std::string, SecondStepNeeded>> verify_answer(const json::Value& answer);
// The "devices" of a "/v1/devices" answer.
Result<std::vector<DeviceInfo>> devices_answer(json::Value answer);

}  // namespace ferrolune::store::cloud
