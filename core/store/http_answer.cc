/*
 * Judges failed and partial answers: error_body_limit decides from the head how much body to keep,
 * error_text_of later reads what was kept, and error_code finds storage's code in such a text.
 */
#include "core/store/http_answer.h"

#include <charconv>

#include "base/error_kinds.h"
#include "core/store/s3_answers.h"

namespace ferrolune::store::http {

bool is_printable(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 128 up are negative and fail the first test; elsewhere they
    // fail the second.
    if ((c < 32 || c > 126) && c != '\t') return false;
  }
  return true;
}

std::optional<uint64_t> range_start(std::optional<std::string_view> content_range) {
  if (!content_range || !is_printable(*content_range) || !content_range->starts_with("bytes ")) {
    return std::nullopt;
  }
  std::string_view text = content_range->substr(6);
  text = text.substr(0, text.find('-'));
  if (text.starts_with('+')) text.remove_prefix(1);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first non-digit, so the whole text must be used up: "10/100", with no
  // dash, stops at "/" and gives none, as does a number too big for 64 bits.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

uint64_t error_body_limit(const Head& head) {
  return is_packed(head.header("content-encoding")) ? 0 : kErrorBodyLimit;
}

std::string error_text_of(const Answer& answer) {
  // A body that broke off is used as far as it came.
  return error_text(answer.header("content-encoding"), [&](size_t limit) {
    std::string_view body = as_text(answer.body);
    return std::string(body.substr(0, limit));
  });
}

std::string error_code(std::string_view text) {
  return std::string(tag_text(text, "<Code>", "</Code>").value_or("unknown"));
}

Error packed(std::string_view context) {
  return Error::of(Unwell{fmt::format("{}: storage packed its answer, which nothing asked for", context)});
}

}  // namespace ferrolune::store::http
