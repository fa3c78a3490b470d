// Error answers: finding storage's error code and classifying the failure.
#include "core/store/s3_answers.h"

#include "base/error_kinds.h"
#include "base/utf8.h"

namespace ferrolune::store::http {

static_assert(kRestoreBody.size() == 109);
static_assert(kClockMessage.size() == 163);

std::optional<std::string_view> tag_text(std::string_view text, std::string_view open,
                                         std::string_view close) {
  size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  size_t end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

bool is_packed(std::optional<std::string_view> content_encoding) {
  return content_encoding && *content_encoding != "identity";
}

std::string error_text(std::optional<std::string_view> content_encoding,
                       const std::function<std::string(size_t limit)>& read_body) {
  if (is_packed(content_encoding)) return {};
  std::string body = read_body(kErrorBodyLimit);
  // The reader is asked for no more, but the limit holds whatever it gives.
  if (body.size() > kErrorBodyLimit) body.resize(kErrorBodyLimit);
  return utf8::lossy(body);
}

constexpr std::string_view kNoSuchBucket = "NoSuchBucket";

Error failure(std::string_view context, uint16_t status, std::string_view text) {
  std::string_view code = tag_text(text, "<Code>", "</Code>").value_or("unknown");
  // The clock message stands alone: it tells the user what to do.
  if (code == "RequestTimeTooSkewed") return Error::of(Unwell{std::string(kClockMessage)});
  std::string message = fmt::format("{}: HTTP {}: {}", context, status, code);
  if (status >= 400 && status <= 499 && status != 408 && status != 429) {
    return Error::of(Refused{status, std::move(message)});
  }
  return Error::of(Unwell{std::move(message)});
}

// The code ends the message `failure` writes.
bool no_such_bucket(const Error& error) {
  const Refused* refused = find_refused(error);
  return refused && refused->status == 404 &&
         refused->message.ends_with(fmt::format(": {}", kNoSuchBucket));
}

}  // namespace ferrolune::store::http
