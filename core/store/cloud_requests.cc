// The account service's requests that need no signed-in session.
#include "core/store/cloud_service.h"

#include "base/hex.h"

namespace ferrolune::store::cloud {
namespace {

// The payment provider's checkout and billing-portal pages. Compared byte
// for byte: a port, user information, another scheme or a longer host
// never passes.
constexpr std::string_view kPaymentPages[] = {"https://checkout.stripe.com/",
                                              "https://billing.stripe.com/"};
// The most a take-over challenge may hold; the proof signs it whole.
constexpr size_t kLongestChallenge = 64;

// Sends `{}` as the body; a default json::Value would be null.
json::Value empty_object() { return json::Value::object(); }

}  // namespace

// The address is checked before an agent is made, so a bad one causes no request. The value of a
// 200 answer is dropped, as the status alone tells success.
Result<void> request_code(std::string_view api, std::string_view address,
                          const ServiceSeams& seams) {
  std::string checked = FL_TRY(check_email(address));
  auto agent = make_agent(seams);
  FL_CHECK(post_json(*agent, trim_api(api) + "/v1/auth/start", std::nullopt,
                     json::Value{{"email", checked}}));
  return {};
}

// The slash that ends each listed page closes the host name. Without it, starts_with would also
// accept a longer host that merely begins with the same letters.
bool is_payment_page(std::string_view url) {
  for (std::string_view page : kPaymentPages) {
    if (url.starts_with(page)) return true;
  }
  return false;
}

Result<std::string> billing_page(std::string_view api, std::string_view device_token,
                                 const ServiceSeams& seams) {
  auto agent = make_agent(seams);
  auto answer = post_json(*agent, trim_api(api) + "/v1/billing", device_token, empty_object());
  // Only a 401 gets the new text; other failures keep the service's words.
  if (!answer) return fail(reword_unauthorized(std::move(answer.error()), kNotConnected));
  auto url = text_member(*answer, "url");
  if (!url) return fail("the service gave no page to go to");
  if (!is_payment_page(*url)) return fail("the service gave a page that isn't Stripe's, so it wasn't opened");
  return *url;
}

// Takes two requests in a fixed order: the first fetches a challenge, the second returns the proof
// made from it. A 401 from either one means the waiting move can't be finished, so both are
// reworded alike.
Result<void> finish_inherit(std::string_view api, std::string_view device_token,
                            const keys::Keys& keys, const ServiceSeams& seams) {
  auto agent = make_agent(seams);
  std::string base = trim_api(api);
  auto asked = post_json(*agent, base + "/v1/devices/inherit/challenge", device_token, empty_object());
  if (!asked) return fail(reword_unauthorized(std::move(asked.error()), kMoveUnfinished));
  auto challenge_text = text_member(*asked, "challenge");
  if (!challenge_text) return fail("the service asked nothing");
  auto challenge = hex::decode(*challenge_text);
  if (!challenge) {
    return fail(Error::text("the service asked something that isn't hex").caused_by(challenge.error()));
  }
  // The limit counts decoded bytes, so 128 hex digits (64 bytes) pass and 130 (65 bytes) don't. It
  // is checked before the keys are used.
  if (challenge->size() > kLongestChallenge) return fail("the service asked for more than a challenge");
  // The proof covers the decoded bytes, not their hex spelling.
  std::string proof = hex::encode(keys.prove(*challenge));
  auto confirmed = post_json(*agent, base + "/v1/devices/inherit/confirm", device_token,
                             json::Value{{"proof", proof}});
  if (!confirmed) return fail(reword_unauthorized(std::move(confirmed.error()), kMoveUnfinished));
  return {};
}

}  // namespace ferrolune::store::cloud
