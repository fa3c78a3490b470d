/*
 * Carries a sign-in from typed codes to a session, and from there to a device token.
 * Session::verify checks the input, posts it and lets verify_answer decide between a session and a
 * second step; when one is needed, the caller calls verify again with that code. A Session holds
 * the trimmed base address, the token and the agent, and its requests send that token. Answers are
 * read by small helpers that turn a missing member into an error, since a 200 may come with a null
 * value.
 */
#include "core/store/cloud_session.h"

#include "base/error_kinds.h"
#include "base/hex.h"

namespace ferrolune::store::cloud {
namespace {

// Attempts of the device list, and the first pause, doubled after each.
constexpr int kDeviceAttempts = 3;
// With three attempts there are two pauses, 500 ms and 1000 ms.
constexpr std::chrono::milliseconds kFirstPause{500};

Result<std::string> device_token_of(const json::Value& answer) {
  auto token = text_member(answer, "device_token");
  if (!token) return fail("no device token");
  return std::move(*token);
}

}  // namespace

std::string verifier_of(const keys::Keys& keys) { return hex::encode(keys.proof_public_key()); }

// The second step is looked for before the token, so an answer holding both still asks for the
// code. A \"second_step\" that is false or not a boolean is ignored.
Result<std::variant<std::string, SecondStepNeeded>> verify_answer(const json::Value& answer) {
  if (answer.is_object()) {
    auto second = answer.find("second_step");
    if (second != answer.end() && second->is_boolean() && second->get<bool>()) return SecondStepNeeded{};
  }
  auto token = text_member(answer, "token");
  if (!token) return fail("no session");
  return std::move(*token);
}

Result<std::vector<DeviceInfo>> devices_answer(json::Value answer) {
  json::Value list;  // null when the answer has no "devices"
  if (answer.is_object() && answer.contains("devices")) list = std::move(answer["devices"]);
  // A null list goes to the reader as it is, so an answer without \"devices\" fails there instead
  // of passing for an account with no computers.
  return json::deserialize_value<std::vector<DeviceInfo>>(std::move(list));
}

Session::Session(std::string api, std::string token, const ServiceSeams& seams,
                 std::shared_ptr<http::Client> agent)
    : api_(std::move(api)), token_(std::move(token)), sleeper_(seams.sleeper), agent_(std::move(agent)) {}

Result<SignIn> Session::verify(std::string_view api, std::string_view email, std::string_view code,
                               std::optional<std::string_view> second, const ServiceSeams& seams) {
  std::string address = FL_TRY(check_email(email));
  std::string checked = FL_TRY(check_code(code));
  // Stays null unless a second code was given; the body has the \"second\" member either way.
  json::Value second_code(nullptr);
  if (second) second_code = FL_TRY(check_code(*second));
  std::string base = trim_api(api);
  auto agent = make_agent(seams);
  json::Value body{{"code", checked}, {"email", address}, {"second", std::move(second_code)}};
  json::Value answer = FL_TRY(post_json(*agent, base + "/v1/auth/verify", std::nullopt, body));
  auto outcome = FL_TRY(verify_answer(answer));
  if (std::holds_alternative<SecondStepNeeded>(outcome)) return SecondStepNeeded{};
  // The new session takes over the agent that signed in. `base` and `outcome` are moved from here
  // and must not be used afterwards.
  return Session(std::move(base), std::get<std::string>(std::move(outcome)), seams, std::move(agent));
}

// The token isn't tested here; one that is no longer accepted shows up at the first request.
Session Session::resume(std::string_view api, std::string token, const ServiceSeams& seams) {
  return Session(trim_api(api), std::move(token), seams, make_agent(seams));
}

Result<json::Value> Session::post(std::string_view path, const json::Value& body) const {
  return post_json(*agent_, api_ + std::string(path), token_, body);
}

Result<json::Value> Session::get_devices(const http::Headers& headers) const {
  auto answer = agent_->send(http::Request{http::Method::Get, api_ + "/v1/devices", headers, {}, answer_keep});
  if (!answer) return fail(std::move(answer.error()));
  return read_answer(*answer);
}

// Retries transport failures and the service's passing troubles, but not a refusal, which a repeat
// wouldn't change. An answer of 200 ends the loop even if its list can't be read.
Result<std::vector<DeviceInfo>> Session::devices() const {
  http::Headers headers = FL_TRY(bearer(token_));  // a token that can't be sent never will be
  for (int attempt = 1;; ++attempt) {
    auto answer = get_devices(headers);
    if (answer) return devices_answer(std::move(*answer));
    if (find_refused(answer.error()) || attempt == kDeviceAttempts) return fail(std::move(answer.error()));
    // The shift doubles the pause: attempt 1 waits 500 × 1 ms and attempt 2 waits 500 × 2 ms. The
    // last attempt has returned above, so no pause follows it.
    sleeper_->sleep(kFirstPause * (1 << (attempt - 1)));
  }
}

// Only the public proof key goes to the service, as the verifier; the keys themselves are not
// sent.
Result<std::string> Session::add_device(std::string_view name, const keys::Keys& keys) const {
  json::Value answer = FL_TRY(post("/v1/devices", {{"name", name}, {"verifier", verifier_of(keys)}}));
  return device_token_of(answer);
}

// Starts the take-over and gives its token. The proof with the backup's keys is a separate step,
// made by finish_inherit.
Result<std::string> Session::inherit(std::string_view device_id) const {
  json::Value answer = FL_TRY(post("/v1/devices/inherit", {{"device_id", device_id}}));
  return device_token_of(answer);
}

Result<std::pair<std::string, std::string>> Session::start_second_step() const {
  json::Value answer = FL_TRY(post("/v1/auth/two-step/start", json::Value::object()));
  auto secret = text_member(answer, "secret");
  if (!secret) return fail("no secret");
  auto link = text_member(answer, "uri");
  if (!link) return fail("no link");
  return std::pair{std::move(*secret), std::move(*link)};
}

// The code is checked before anything is sent. An answer without \"recovery_codes\" fails in the
// JSON reader, so the caller can't take it for an empty set of codes.
Result<std::vector<std::string>> Session::confirm_second_step(std::string_view code) const {
  std::string checked = FL_TRY(check_code(code));
  json::Value answer = FL_TRY(post("/v1/auth/two-step/confirm", {{"code", checked}}));
  json::Value codes;  // null when the answer has no "recovery_codes"
  if (answer.is_object() && answer.contains("recovery_codes")) codes = std::move(answer["recovery_codes"]);
  return json::deserialize_value<std::vector<std::string>>(std::move(codes));
}

Result<void> Session::end_second_step(std::string_view code) const {
  std::string checked = FL_TRY(check_code(code));
  // Only success matters here, so the value of the answer is dropped.
  FL_CHECK(post("/v1/auth/two-step/off", {{"code", checked}}));
  return {};
}

}  // namespace ferrolune::store::cloud
