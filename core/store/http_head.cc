/*
 * Turns the raw lines of an HTTP answer into a Head. HeadReader::take gets the lines in order: a
 * status line goes to start, which begins a fresh Head, a line with text goes to field, and a
 * blank one ends the head. An interim answer sends the reader back to waiting for a status line,
 * while the byte count runs on through the heads before the final one.
 */
#include "core/store/http_head.h"

#include <charconv>

#include "base/ascii.h"

namespace ferrolune::store::http {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

Error unreadable() { return Error::text("storage sent an answer whose head can't be read"); }

}  // namespace

std::optional<std::string_view> Head::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<uint64_t> Head::declared_length() const {
  auto text = header("content-length");
  if (!text || text->empty()) return std::nullopt;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // The digits must fill the whole value: "12, 12" or a number past 64 bits gives no length rather
  // than a wrong one.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

Result<bool> HeadReader::take(std::string_view line) {
  if (complete_) return true;
  size_ += line.size();
  if (size_ > kLargestHead || head_.headers.size() >= kMostHeaders) {
    return fail("storage sent an answer head larger than {} bytes or {} fields", kLargestHead,
                kMostHeaders);
  }
  if (line.starts_with("HTTP/")) {
    FL_CHECK(start(line));
    return false;
  }
  if (!started_) return fail(unreadable());
  if (trim(line).empty()) {
    // An interim answer (100 Continue and the like) is followed by the real one.
    complete_ = head_.status >= 200;
    // After "100 Continue" and its blank line this is false again, so a field that comes before
    // the next status line is refused.
    started_ = complete_;
    return complete_;
  }
  FL_CHECK(field(line));
  return false;
}

// "HTTP/1.1 200 OK": the version, a blank, three digits, the reason.
Result<void> HeadReader::start(std::string_view line) {
  line = trim(line);
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return fail(unreadable());
  std::string_view code = line.substr(blank + 1, 3);
  uint16_t status = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  // The parse stops at the first character that isn't a digit, so "2x0" fails on `end`, "20" on
  // the size and "099" on the range.
  if (ec != std::errc() || end != code.data() + code.size() || code.size() != 3 || status < 100) {
    return fail(unreadable());
  }
  head_ = Head{status, {}};
  started_ = true;
  return {};
}

Result<void> HeadReader::field(std::string_view line) {
  // take has already handled lines that trim to nothing, so there is a first character to look at.
  if (is_blank(line.front())) {
    // An old-style folded line continues the previous field's value.
    if (head_.headers.empty()) return fail(unreadable());
    std::string& value = head_.headers.back().second;
    value += ' ';
    value += trim(line);
    return {};
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return fail(unreadable());
  head_.headers.emplace_back(ascii::lowered(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  return {};
}

}  // namespace ferrolune::store::http
