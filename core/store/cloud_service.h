// Talking to the account service of the hosted storage: JSON over HTTPS on
// paths that begin with "/v1/", with bearer tokens.
//
// Contract:
//   - every call goes through an agent whose whole call (request out, answer
//     read to its end) is limited to kCallLimit and which hands back every
//     status as an answer;
//   - post_json sends compact JSON (members in byte order of their keys) as
//     "application/json; charset=utf-8"; a transport failure carries
//     "reaching <url>" around the client's own error;
//   - read_answer turns an answer into a JSON value or one of the store's
//     error kinds: 200 gives the value (null for a body that is empty, not
//     JSON, cut short or over kAnswerLimit), 429 store::TooMuchToday, other
//     4xx store::Refused, every other status store::Unwell, each carrying
//     the service's "error" text, or kCouldNot where it gives none or only
//     white space;
//   - a 401 keeps the service's text unless a caller rewords it with
//     reword_unauthorized;
//   - input that fails check_email or check_code is never sent.
//
// The requests that need no signed-in session live here too: asking for a
// sign-in code, the subscription page and finishing a move of a backup onto
// this computer. The session's requests are in cloud_session.h, the storage
// signer's in cloud_signer.h.
//
// Thread-safety: the functions keep no state; an agent may serve several
// threads at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/crypto/keys.h"
#include "core/json/json_members.h"
#include "core/json/json_value.h"
#include "core/store/http_client.h"
#include "platform/sleeper.h"

namespace ferrolune::store::cloud {

// The most one call to the service may take, from start to end.
inline constexpr std::chrono::milliseconds kCallLimit{30'000};
// The most of an answer's body that is read as JSON.
inline constexpr uint64_t kAnswerLimit = 10'485'760;

// The message of a refusal that carries no text of the service's own.
inline constexpr std::string_view kCouldNot = "the service couldn't do that";
// A 401 from a request that this computer's device token should pass.
inline constexpr std::string_view kNotConnected =
    "this computer isn't connected to a backup any more, so nothing is being saved here. That's "
    "what happens when a backup moves to another computer. To back this computer up, run "
    "`ferrolune recover` to connect this computer again";
// A 401 while a move of a backup onto this computer waits to be finished.
inline constexpr std::string_view kMoveUnfinished =
    "this computer's move to its backup didn't finish, so nothing is being saved here. That "
    "happens after a week, or if another computer started taking the backup over. Run `ferrolune "
    "recover` to connect this computer again";

// What tests replace; production keeps the defaults.
struct ServiceSeams {
  std::chrono::milliseconds call_limit = kCallLimit;
  const platform::Sleeper* sleeper = &platform::system_sleeper();  // the device list's retries
};

// A new agent for the service's calls.
std::unique_ptr<http::Client> make_agent(const ServiceSeams& seams = {});

// `api` without any '/' at its end.
std::string trim_api(std::string_view api);

// The "authorization" header of a bearer token (none without one). A token
// that is not printable ASCII is refused: a line break in it would end the
// header and start others of the token's making.
Result<http::Headers> bearer(std::optional<std::string_view> token);

// One POST of `body` to `url`, and what read_answer makes of the answer.
Result<json::Value> post_json(http::Client& agent, std::string_view url,
                              std::optional<std::string_view> token, const json::Value& body);

// What an answer of the service says.
Result<json::Value> read_answer(const http::Answer& answer);

// How many bytes of an answer's body read_answer looks at, and one more to
// tell a longer body.
uint64_t answer_keep(const http::Head& head);

// A refusal with status 401 (the root beneath any contexts) becomes a new
// refusal 401 with `text` and no contexts; anything else is kept.
Error reword_unauthorized(Error error, std::string_view text);

// The address to send: the text without white space at its ends, letter
// case kept.
Result<std::string> check_email(std::string_view text);
// The code to send: six digits (white space anywhere dropped), 32 hex
// digits, or six digits, '-' and 16 hex digits.
Result<std::string> check_code(std::string_view text);

// The text of a JSON text member of an object; none for anything else.
using json::text_member;

// Asks the service to e-mail a sign-in code to `address`.
Result<void> request_code(std::string_view api, std::string_view address,
                          const ServiceSeams& seams = {});

// The address of the subscription page, accepted only on the payment
// provider's own hosts.
Result<std::string> billing_page(std::string_view api, std::string_view device_token,
                                 const ServiceSeams& seams = {});
// Whether the service's billing address may be opened.
bool is_payment_page(std::string_view url);

// Proves to the service, with the backup's keys, that this computer may take
// the backup over; ends a move of a backup onto this computer.
Result<void> finish_inherit(std::string_view api, std::string_view device_token,
                            const keys::Keys& keys, const ServiceSeams& seams = {});

}  // namespace ferrolune::store::cloud
