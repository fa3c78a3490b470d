// Arbitrary bytes through the readers of storage's answers: as a listing
// page, as the body of a failed answer, and as dates. A page that reads must
// keep to a page's limits and read back the same once written out again;
// nothing may crash, hang or overflow.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error_kinds.h"
#include "base/fixed.h"
#include "core/store/s3_answers.h"
#include "core/store/xml_reader.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune;
using namespace ferrolune::store::http;

// Text as XML character data that reads back unchanged.
std::string escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string write_page(const ListPage& page) {
  std::string out = "<ListBucketResult>";
  for (const store::ObjectInfo& e : page.entries) {
    out += "<Contents><Key>" + escape(e.key) + "</Key><Size>" + std::to_string(e.size) +
           "</Size></Contents>";
  }
  if (page.next) {
    out += "<IsTruncated>true</IsTruncated><NextContinuationToken>" + escape(*page.next) +
           "</NextContinuationToken>";
  }
  return out + "</ListBucketResult>";
}

void listing(std::string_view text) {
  auto page = parse_list(text);
  if (!page) return;
  check(page->entries.size() <= kPageEntries);
  check(!page->next || page->next->size() <= kLongestToken);
  for (const store::ObjectInfo& e : page->entries) check(e.key.size() <= kLongestKey);
  auto again = parse_list(write_page(*page));
  check(again.has_value() && again->entries.size() == page->entries.size() &&
        again->next == page->next);
  for (size_t i = 0; i < page->entries.size(); ++i) {
    check(again->entries[i].key == page->entries[i].key &&
          again->entries[i].size == page->entries[i].size);
  }
}

void xml_events(std::string_view text) {
  store::xml::Reader r(text);
  for (;;) {
    auto e = r.next();
    if (!e || !*e) return;
    check(r.depth() <= store::xml::kMaxDepth);
  }
}

void error_answer(std::string_view text, uint16_t status) {
  Error e = failure("fetching k", status, text);
  bool clock = tag_text(text, "<Code>", "</Code>") == "RequestTimeTooSkewed";
  bool refused = !clock && status >= 400 && status < 500 && status != 408 && status != 429;
  check(e.is<store::Refused>() == refused && e.is<store::Unwell>() == !refused);
  std::string body = error_text(std::nullopt, [text](size_t limit) {
    return std::string(text.substr(0, limit));
  });
  check(body.size() >= std::min(text.size(), kErrorBodyLimit));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  listing(text);
  xml_events(text);
  uint16_t status = size >= 2 ? load_le16(data) % 600 : 500;
  error_answer(text, status);
  (void)http_date(text);
  (void)listing_time(text);
  return 0;
}
