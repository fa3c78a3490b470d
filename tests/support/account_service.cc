/*
 * Answers the hosted storage's HTTP calls from state held in memory. The scripted server hands a
 * request to handle, which first tries the answers scripted for its path, then reads the bearer
 * token and JSON body and, holding mutex_, passes a Call to route, which picks the sign-in, device
 * or storage branch by path. Session tokens lead to an e-mail address and device tokens to an
 * entry of devices_, and one kind doesn't stand in for the other. The set-up methods change the
 * same state under the same lock, so a test can mix them with requests.
 */
#include "tests/support/account_service.h"

#include <openssl/evp.h>

#include <memory>

#include "base/hex.h"
#include "base/random.h"
#include "core/crypto/keys.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/store/sigv4.h"

namespace ferrolune::testing {
namespace {

using json::Value;

ScriptedAnswer answer(uint16_t status, const Value& body) {
  return ScriptedAnswer::text(status, json::write_compact(body)).with("Content-Type", "application/json");
}
ScriptedAnswer ok(const Value& body = Value::object()) { return answer(200, body); }
ScriptedAnswer refuse(uint16_t status, std::string_view text) {
  return answer(status, Value{{"error", text}});
}

// A text member of the body, or the empty text.
std::string member(const Value& body, std::string_view key) {
  // A body that is no object, a missing key and a value that isn't text all give the empty text,
  // so callers compare the result without checking types first.
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether `proof` (hex) is the Ed25519 signature of the take-over message
// over `challenge` (hex) by the key whose public half is `verifier` (hex).
bool proof_holds(const std::string& verifier, const std::string& challenge, const std::string& proof) {
  auto pub = hex::decode(verifier);
  auto asked = hex::decode(challenge);
  auto sig = hex::decode(proof);
  if (!pub || !asked || !sig || pub->size() != 32 || sig->size() != 64) return false;
  // The signed message is the prefix, one zero byte and the decoded challenge bytes, not their hex
  // text. A signer that differs in any of the three parts is refused.
  Bytes message(keys::context::kTakeOverPrefix.begin(), keys::context::kTakeOverPrefix.end());
  message.push_back(0);
  message.insert(message.end(), asked->begin(), asked->end());
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub->data(), pub->size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so no digest is named and the whole message goes through the
  // one-shot call. Only 1 means success; OpenSSL can also report errors with other values, hence
  // the explicit comparison.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), sig->data(), sig->size(), message.data(), message.size()) == 1;
}

}  // namespace

// One request after parsing. It refers to the recorded request instead of copying it, so it must
// not outlive the call of handle that built it.
struct FakeAccountService::Call {
  const RecordedRequest& request;
  std::string path;
  std::string token;  // of the "Bearer" header; empty without one
  Value body;
};

FakeAccountService::FakeAccountService(std::string s3_endpoint, std::string bucket)
    : s3_endpoint_(std::move(s3_endpoint)), bucket_(std::move(bucket)) {
  server_.respond_with([this](const RecordedRequest& r) { return handle(r); });
}

std::vector<RecordedRequest> FakeAccountService::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    // Without a '?' find gives npos and substr keeps the whole target. The match is exact:
    // "/v1/devices?x=1" counts for "/v1/devices", but "/v1/devices/inherit" doesn't.
    if (std::string_view(r.target).substr(0, r.target.find('?')) == path) out.push_back(r);
  }
  return out;
}

void FakeAccountService::script(std::string path, ScriptedAnswer a, size_t times) {
  std::lock_guard lock(mutex_);
  auto& list = scripts_[std::move(path)];
  // Appends, so answers from several calls for one path are used up in the order they were
  // scripted.
  list.insert(list.end(), times, a);
}

void FakeAccountService::add_account(const std::string& email, bool second_step) {
  std::lock_guard lock(mutex_);
  // Creates the account if needed; for one that exists it only overwrites the second-step setting.
  accounts_[email].second_step = second_step;
}

std::string FakeAccountService::sign_in(const std::string& email) {
  std::lock_guard lock(mutex_);
  // Sessions and devices draw on one counter: a first sign_in gives "session-1" and an add_device
  // after it "device-2".
  std::string token = "session-" + std::to_string(++serial_);
  sessions_[token] = email;
  return token;
}

std::string FakeAccountService::add_device(const std::string& email, const std::string& name,
                                           const std::string& verifier) {
  std::lock_guard lock(mutex_);
  return new_device(email, name, verifier);
}

// Expects mutex_ to be held, because device_paths calls it from within handle's lock and a
// std::mutex can't be locked twice by one thread. Appending may move the vector's elements, so a
// Device pointer taken earlier must not be used afterwards.
std::string FakeAccountService::new_device(const std::string& email, const std::string& name,
                                           const std::string& verifier) {
  Device d;
  // Devices are never removed, so the size gives unused ids. The third device becomes "d3", last
  // seen at 1'700'000'002, which keeps times distinct and repeatable.
  d.id = "d" + std::to_string(devices_.size() + 1);
  d.account = email;
  d.name = name;
  d.verifier = verifier;
  d.token = "device-" + std::to_string(++serial_);
  d.last_seen = 1'700'000'000 + static_cast<int64_t>(devices_.size());
  devices_.push_back(d);
  return d.token;
}

void FakeAccountService::set_instruction(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  instruction_ = std::move(text);
}

void FakeAccountService::set_thaw(std::string word) {
  std::lock_guard lock(mutex_);
  thaw_ = std::move(word);
}

void FakeAccountService::set_challenge(std::string hex) {
  std::lock_guard lock(mutex_);
  challenge_ = std::move(hex);
}

uint64_t FakeAccountService::stored_bytes(const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  for (const Device& d : devices_) {
    if (d.id == device_id) return d.stored_bytes;
  }
  // An unknown id reads the same as a device that has reported nothing.
  return 0;
}

bool FakeAccountService::moving(const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  for (const Device& d : devices_) {
    if (d.id == device_id) return d.moving;
  }
  return false;
}

std::optional<ScriptedAnswer> FakeAccountService::scripted(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(path);
  // A used-up list stays in the map, so both a missing and an empty one mean there is nothing
  // scripted.
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  ScriptedAnswer a = std::move(it->second.front());
  it->second.erase(it->second.begin());
  return a;
}

ScriptedAnswer FakeAccountService::handle(const RecordedRequest& request) {
  Call call{request, request.target.substr(0, request.target.find('?')), {}, {}};
  // This comes before any parsing, so a scripted answer also meets requests with a bad body or
  // token, and the request changes no account or device. It must also stay ahead of the lock
  // below, since scripted takes mutex_ itself.
  if (auto a = scripted(call.path)) return std::move(*a);
  std::string auth = request.header("authorization");
  if (auth.starts_with("Bearer ")) call.token = auth.substr(7);
  // Any method but GET needs a body that parses, even on paths that read nothing from it. For a
  // GET the body stays a null value, from which member gives empty texts.
  if (request.method != "GET") {
    auto body = json::parse(request.body);
    if (!body) return refuse(400, "that isn't JSON");
    call.body = std::move(*body);
  }
  std::lock_guard lock(mutex_);
  return route(call);
}

ScriptedAnswer FakeAccountService::route(Call& call) {
  if (call.path.starts_with("/v1/auth/")) return sign_in_paths(call);
  if (call.path.starts_with("/v1/devices")) return device_paths(call);
  return storage_paths(call);
}

// Points into devices_, so the result holds only until a device is added. A token replaced by a
// take-over no longer finds its device.
FakeAccountService::Device* FakeAccountService::device_of(const Call& call) {
  for (Device& d : devices_) {
    if (!call.token.empty() && d.token == call.token) return &d;
  }
  return nullptr;
}

const std::string* FakeAccountService::account_of(const Call& call) {
  auto it = sessions_.find(call.token);
  return it == sessions_.end() ? nullptr : &it->second;
}

ScriptedAnswer FakeAccountService::sign_in_paths(Call& call) {
  const Value& b = call.body;
  if (call.path == "/v1/auth/start") {
    // An account that exists keeps its second-step setting; a new address gets an account without
    // one.
    accounts_.try_emplace(member(b, "email"));
    return ok();
  }
  if (call.path == "/v1/auth/verify") {
    auto account = accounts_.find(member(b, "email"));
    if (account == accounts_.end() || member(b, "code") != kCode) {
      return refuse(401, "that code isn't the one we sent");
    }
    if (account->second.second_step) {
      // The first code was right, so the body is known to be an object here. Without a second code
      // the answer is still 200 but carries no token, and the client has to repeat the call with
      // both codes.
      if (!b.contains("second") || b.at("second").is_null()) return ok({{"second_step", true}});
      if (member(b, "second") != kSecondCode) return refuse(401, "that second-step code isn't right");
    }
    std::string token = "session-" + std::to_string(++serial_);
    sessions_[token] = account->first;
    return ok({{"second_step", false}, {"token", token}});
  }
  const std::string* email = account_of(call);
  if (!email) return refuse(401, "please sign in again");
  // A session made by sign_in may name an address that was never added; indexing creates its
  // account here.
  Account& account = accounts_[*email];
  if (call.path == "/v1/auth/two-step/start") {
    return ok({{"secret", "JBFHX9CSUMMI2IFV"},
               {"uri", "otpauth://totp/Ferrolune:" + *email + "?secret=JBFHX9CSUMMI2IFV"}});
  }
  // Asking for the secret changes nothing; the setting moves only on confirm or off, both with the
  // second-step code. The code is checked before the path, so an unknown path with a wrong code
  // gets 400, not 404.
  if (member(b, "code") != kSecondCode) return refuse(400, "that second-step code isn't right");
  if (call.path == "/v1/auth/two-step/confirm") {
    account.second_step = true;
    return ok({{"recovery_codes", Value::array({"0123456789abcdef0123456789abcdef",
                                                "fedcba9876543210fedcba9876543210"})}});
  }
  if (call.path == "/v1/auth/two-step/off") {
    account.second_step = false;
    return ok();
  }
  return refuse(404, "no such path");
}

ScriptedAnswer FakeAccountService::device_paths(Call& call) {
  const Value& b = call.body;
  // The trailing slash separates the two halves of a move: "/v1/devices/inherit" starts it with a
  // session token, and the paths below it continue with the device token it gave out.
  if (call.path.starts_with("/v1/devices/inherit/")) {
    Device* device = device_of(call);
    if (!device) return refuse(401, "this device isn't known");
    if (call.path.ends_with("/challenge")) {
      Bytes asked(32);
      random::fill(asked);
      // The challenge is kept with the device for the later proof check. One set by the test is
      // used for every request until it is changed.
      device->challenge = challenge_.empty() ? hex::encode(asked) : challenge_;
      return ok({{"challenge", device->challenge}});
    }
    // A finished move clears the flag, so sending the same proof again gets 403.
    if (!device->moving || !proof_holds(device->verifier, device->challenge, member(b, "proof"))) {
      return refuse(403, "that proof doesn't hold");
    }
    device->moving = false;
    return ok();
  }
  const std::string* email = account_of(call);
  if (!email) return refuse(401, "please sign in again");
  if (call.request.method == "GET" && call.path == "/v1/devices") {
    Value list = Value::array();
    for (const Device& d : devices_) {
      if (d.account != *email) continue;
      list.push_back({{"id", d.id}, {"last_seen", d.last_seen}, {"name", d.name},
                      {"stored_bytes", d.stored_bytes}});
    }
    return ok({{"devices", std::move(list)}});
  }
  if (call.path == "/v1/devices") {
    std::string verifier = member(b, "verifier");
    auto key = hex::decode(verifier);
    // A key is 32 bytes, so the verifier has to be 64 hex digits.
    if (!key || key->size() != 32) return refuse(400, "that verifier isn't a key");
    return ok({{"device_token", new_device(*email, member(b, "name"), verifier)}});
  }
  if (call.path == "/v1/devices/inherit") {
    for (Device& d : devices_) {
      // Another account's device is skipped like an unknown one, and both end in the same 404.
      if (d.account != *email || d.id != member(b, "device_id")) continue;
      d.token = "device-" + std::to_string(++serial_);  // the old computer's token stops working
      // The verifier stays as it was, so the proof that ends the move must come from the key the
      // device was added with.
      d.moving = true;
      return ok({{"device_token", d.token}});
    }
    return refuse(404, "no such device");
  }
  return refuse(404, "no such path");
}

ScriptedAnswer FakeAccountService::storage_paths(Call& call) {
  Device* device = device_of(call);
  if (!device) return refuse(401, "this device isn't known");
  if (call.path == "/v1/sign") return sign(call, *device);
  if (call.path == "/v1/usage") {
    if (!call.body.is_object() || !call.body["stored_bytes"].is_number_unsigned()) {
      return refuse(400, "that isn't a size");
    }
    // The reported size replaces the earlier one; it isn't added to it.
    device->stored_bytes = call.body["stored_bytes"].get<uint64_t>();
    return ok();
  }
  if (call.path == "/v1/thaw") return ok({{"thaw", thaw_}});
  if (call.path == "/v1/billing") return ok({{"url", kBillingUrl}});
  return refuse(404, "no such path");
}

ScriptedAnswer FakeAccountService::sign(Call& call, const Device& device) {
  if (!call.body.is_array()) return refuse(400, "that isn't a batch");
  store::sigv4::S3Target target{s3_endpoint_, "us-east-1", bucket_, "S3RVER", "S3RVER", prefix_of(device.id)};
  const auto& clock = platform::system_clock();
  Value signed_out = Value::array();
  for (const Value& op : call.body) {
    std::string kind = member(op, "op"), key = member(op, "key");
    // A kind that isn't named here, "list" included, becomes a GET.
    std::string method = kind == "put" ? "PUT" : kind == "delete" ? "DELETE" : kind == "thaw" ? "POST" : "GET";
    std::string url;
    if (kind == "list") {
      // A listing names its prefix in the query, so the device's part is put in front by hand:
      // "packs/" for device d1 asks for "devices/d1/packs/".
      store::sigv4::Pairs query{{"list-type", "2"}, {"prefix", target.prefix + member(op, "prefix")}};
      if (op.contains("token") && op["token"].is_string()) query.emplace_back("continuation-token", member(op, "token"));
      url = target.presign("GET", std::nullopt, query, {}, 900, clock);
    } else if (kind == "thaw") {
      url = target.presign("POST", key, {{"restore", ""}}, {}, 900, clock);
    } else {
      url = target.presign(method, key, {}, {}, 900, clock);
    }
    // There is one entry per operation in the order of the batch, so a caller can match them by
    // position.
    signed_out.push_back({{"headers", Value::array()}, {"method", method}, {"url", url}});
  }
  Value body{{"prefix", prefix_of(device.id)}, {"signed", std::move(signed_out)}};
  if (instruction_) body["instruction"] = *instruction_;
  return ok(body);
}

}  // namespace ferrolune::testing
