// Sending requests to the account service and judging its answers; the
// checks of what a person types before it is sent.
#include "core/store/cloud_service.h"

#include <algorithm>

#include "base/error_kinds.h"
#include "base/unicode.h"
#include "core/json/json_reader.h"
#include "core/json/json_writer.h"
#include "core/store/http_answer.h"

namespace ferrolune::store::cloud {
namespace {

constexpr std::string_view kNotAnAddress = "that doesn't look like an email address, so it wasn't sent";
constexpr std::string_view kNotACode =
    "that doesn't look like a code, so it wasn't sent. It's six digits, or the longer code in the "
    "email";
constexpr size_t kLongestAddress = 254;

bool all_of(std::string_view text, bool (*pred)(char)) {
  return std::all_of(text.begin(), text.end(), pred);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The domain of an address: at least two labels between dots, none empty.
bool good_domain(std::string_view domain) {
  size_t labels = 0;
  for (;;) {
    size_t dot = domain.find('.');
    // Without a further dot, substr takes the whole rest. So \"a.\" fails on its empty second
    // label, \"a..b\" on its middle one, and \"a\" passes here but then has too few labels.
    if (domain.substr(0, dot).empty()) return false;
    ++labels;
    if (dot == std::string_view::npos) return labels >= 2;
    domain.remove_prefix(dot + 1);
  }
}

// The service's own words for a failed call; a blank text says nothing to
// the person who reads it, so it counts as none.
std::string refusal_text(const json::Value& value) {
  std::optional<std::string> text = text_member(value, "error");
  if (!text || unicode::trim_white_space(*text).empty()) return std::string(kCouldNot);
  return std::move(*text);
}

}  // namespace

std::unique_ptr<http::Client> make_agent(const ServiceSeams& seams) {
  http::ClientSettings settings;
  settings.total_timeout = seams.call_limit;
  return std::make_unique<http::Client>(settings);
}

// The callers append paths that begin with '/', so a slash left here would be doubled. A text of
// slashes alone becomes empty.
std::string trim_api(std::string_view api) {
  while (api.ends_with('/')) api.remove_suffix(1);
  return std::string(api);
}

Result<http::Headers> bearer(std::optional<std::string_view> token) {
  if (!token) return http::Headers{};
  if (!http::is_printable(*token)) {
    return fail("the token holds characters that can't go in a request, so nothing was sent");
  }
  return http::Headers{{"authorization", fmt::format("Bearer {}", *token)}};
}

uint64_t answer_keep(const http::Head&) { return kAnswerLimit + 1; }

Result<json::Value> post_json(http::Client& agent, std::string_view url,
                              std::optional<std::string_view> token, const json::Value& body) {
  std::string text = json::write_compact(body);
  // Built before the send, so a token that can't go in a header ends the call with nothing sent.
  http::Headers headers = FL_TRY(bearer(token));
  headers.emplace_back("content-type", "application/json; charset=utf-8");
  auto answer = agent.send(
      http::Request{http::Method::Post, std::string(url), std::move(headers), as_bytes(text), answer_keep});
  if (!answer) return fail(std::move(answer.error()).context(fmt::format("reaching {}", url)));
  return read_answer(*answer);
}

Result<json::Value> read_answer(const http::Answer& answer) {
  json::Value value;  // null unless the whole body reads as JSON
  // A body that was cut, failed midway or is too long isn't parsed at all, so its beginning can't
  // pass for the whole answer.
  if (!answer.cut && !answer.body_failure && answer.body.size() <= kAnswerLimit) {
    if (auto parsed = json::parse(as_text(answer.body))) value = std::move(*parsed);
  }
  // A 200 succeeds even when the value stayed null. Callers notice through the member they miss,
  // such as \"no session\" from verify_answer.
  if (answer.status == 200) return value;
  std::string message = refusal_text(value);
  // Must come before the 4xx range, which contains 429 and would turn it into Refused.
  if (answer.status == 429) return fail(TooMuchToday{std::move(message)});
  if (answer.status >= 400 && answer.status <= 499) return fail(Refused{answer.status, std::move(message)});
  // Takes in every remaining status: 5xx, but also redirects and successes other than 200.
  return fail(Unwell{std::move(message)});
}

Error reword_unauthorized(Error error, std::string_view text) {
  const Refused* refused = error.root_as<Refused>();
  // Builds a fresh error, so the contexts around the old one go away with its text.
  if (refused && refused->status == 401) return Error::of(Refused{401, std::string(text)});
  return error;
}

Result<std::string> check_email(std::string_view text) {
  std::string_view address = unicode::trim_white_space(text);
  size_t at = address.find('@');
  bool ok = at != std::string_view::npos && at != 0 &&
            address.find('@', at + 1) == std::string_view::npos &&
            good_domain(address.substr(at + 1)) && address.size() <= kLongestAddress &&
            unicode::split_white_space(address).size() == 1;
  if (!ok) return fail(Error::text(std::string(kNotAnAddress)));
  return std::string(address);
}

// Two spellings are kept: `d` has all white space dropped, `t` only that at the ends. \"123 456\"
// therefore passes as 123456, while a longer code with a gap inside is refused.
Result<std::string> check_code(std::string_view text) {
  std::string_view t = unicode::trim_white_space(text);
  std::string d;
  for (std::string_view run : unicode::split_white_space(t)) d += run;
  if (d.size() == 6 && all_of(d, is_digit)) return d;
  if (t.size() == 32 && all_of(t, is_hex)) return std::string(t);
  // 23 is 6 digits, the dash and 16 hex digits. The first dash must be at index 6, and a second
  // one fails the hex test of the rest.
  if (t.size() == 23 && t.find('-') == 6 && all_of(t.substr(0, 6), is_digit) &&
      all_of(t.substr(7), is_hex)) {
    return std::string(t);
  }
  return fail(Error::text(std::string(kNotACode)));
}

}  // namespace ferrolune::store::cloud
