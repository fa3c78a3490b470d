/*
 * Writes storage operations as JSON, has the account service sign them and checks what comes back.
 * sign and prefix both go through sign_batch, which passes the answer to hand_over and only then
 * decodes it into a Reply; report_usage and thaw post on their own and don't look for an
 * instruction. on_instruction publishes the handler through an atomic flag that hand_over tests
 * first, and remember keeps a text from being handed over again while its digest is in the ring.
 */
#include "core/store/cloud_signer.h"

#include "base/error_kinds.h"
#include "core/crypto/blake3.h"

namespace ferrolune::store::cloud {
namespace {

using http::Method;

json::Value put_operation(const http::SignPut& r) {
  // The service knows two classes; meta packs and other objects stay hot.
  std::string_view tier = r.tier == pack::Tier::Cold ? "cold" : "hot";
  return {{"key", r.key}, {"op", "put"}, {"size", r.size}, {"tier", tier}};
}

json::Value list_operation(const http::SignList& r) {
  // A listing without a token sends an explicit null, so the operation has the same three members
  // on every page.
  json::Value token = r.token ? json::Value(*r.token) : json::Value(nullptr);
  return {{"op", "list"}, {"prefix", r.prefix}, {"token", std::move(token)}};
}

}  // namespace

json::Value operation(const http::SignRequest& request) {
  return std::visit(
      [](const auto& r) -> json::Value {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, http::SignPut>) return put_operation(r);
        if constexpr (std::is_same_v<R, http::SignGet>) return {{"key", r.key}, {"op", "get"}};
        if constexpr (std::is_same_v<R, http::SignDelete>) return {{"key", r.key}, {"op", "delete"}};
        if constexpr (std::is_same_v<R, http::SignList>) return list_operation(r);
        if constexpr (std::is_same_v<R, http::SignThaw>) return {{"key", r.key}, {"op", "thaw"}};
      },
      request);
}

Result<http::Signed> signed_request(SignedOut out) {
  static constexpr std::pair<std::string_view, Method> kMethods[] = {
      {"GET", Method::Get}, {"PUT", Method::Put}, {"DELETE", Method::Delete}, {"POST", Method::Post}};
  for (const auto& [name, method] : kMethods) {
    // The match is exact, so "get" is refused. Only a match moves anything out of `out`, and the
    // method stays, so the failure below can still name it.
    if (out.method == name) return http::Signed{std::move(out.url), std::move(out.headers), method};
  }
  return fail("unexpected method {}", out.method);
}

Result<Thaw> thaw_answer(const json::Value& answer, std::string_view key) {
  auto word = text_member(answer, "thaw");
  if (word == "ready") return Thaw::Ready;
  if (word == "pending") return Thaw::Pending;
  return fail("the service said something about thawing {} that isn't an answer", key);
}

CloudSigner::CloudSigner(std::string_view api, std::string device_token, const ServiceSeams& seams)
    : api_(trim_api(api)), device_token_(std::move(device_token)), shared_(std::make_unique<Shared>()) {
  shared_->agent = make_agent(seams);
}

Result<Reply> CloudSigner::sign_batch(const json::Value& batch) {
  auto answer = post_json(*shared_->agent, api_ + "/v1/sign", device_token_, batch);
  if (!answer) return fail(reword_unauthorized(std::move(answer.error()), kNotConnected));
  // Must come before the decoding, which moves the answer away. An instruction is therefore handed
  // over even when the rest of the answer doesn't decode.
  hand_over(*answer);
  return json::deserialize_value<Reply>(std::move(*answer));
}

Result<std::string> CloudSigner::prefix() {
  Reply reply = FL_TRY(sign_batch(json::Value::array()));
  return std::move(reply.prefix);
}

Result<http::Signed> CloudSigner::sign(const http::SignRequest& request) {
  Reply reply = FL_TRY(sign_batch(json::Value::array({operation(request)})));
  if (reply.signed_out.empty()) return fail("the service returned nothing");
  return signed_request(std::move(reply.signed_out.front()));
}

Result<void> CloudSigner::report_usage(uint64_t stored_bytes) {
  FL_CHECK(post_json(*shared_->agent, api_ + "/v1/usage", device_token_,
                     json::Value{{"stored_bytes", stored_bytes}}));
  return {};
}

Result<http::ThawAnswer> CloudSigner::thaw(std::string_view key) {
  auto answer = post_json(*shared_->agent, api_ + "/v1/thaw", device_token_, json::Value{{"key", key}});
  if (!answer) return fail(reword_unauthorized(std::move(answer.error()), kNotConnected));
  return http::ThawAnswer(FL_TRY(thaw_answer(*answer, key)));
}

void CloudSigner::on_instruction(InstructionHandler handler) {
  std::call_once(shared_->handler_once, [&] {
    shared_->handler = std::move(handler);
    // Stored after the handler is in place; the release pairs with the acquire in hand_over, so a
    // thread that sees true also sees the whole handler without taking a lock.
    shared_->handler_set.store(true, std::memory_order_release);
  });
}

void CloudSigner::hand_over(const json::Value& answer) {
  if (!shared_->handler_set.load(std::memory_order_acquire)) return;
  auto text = text_member(answer, "instruction");
  if (!text) return;
  // The digest is recorded before the handler runs, so a text whose handling goes wrong isn't
  // offered again while it is remembered.
  if (!remember(blake3::hash(as_bytes(*text)))) return;
  shared_->handler(std::move(*text));
}

bool CloudSigner::remember(const Digest& digest) {
  MutexLock lock(shared_->ring_mutex);
  auto& recent = shared_->recent;
  if (std::find(recent.begin(), recent.end(), digest) != recent.end()) return false;
  // A repeat doesn't move its digest to the back: once 64 newer texts have come, the oldest is
  // forgotten and would be handed over again.
  if (recent.size() == kRecentInstructions) recent.pop_front();
  recent.push_back(digest);
  return true;
}

}  // namespace ferrolune::store::cloud
