// Reading one ListObjectsV2 page. The whole answer is read as XML first, so
// that a page cut short or garbled is refused as a whole before any of its
// entries is judged; the entries are then judged in order against the
// limits of a page.
#include <charconv>

#include "core/store/s3_answers.h"
#include "core/store/xml_reader.h"

namespace ferrolune::store::http {
namespace {

constexpr std::string_view kSomethingElse = "storage answered a listing with something else";

// The texts of one <Contents> element, before they are judged.
struct RawEntry {
  std::optional<std::string> key, size, modified;
};

struct RawPage {
  // At most one entry past a page's limit is kept: the rest cannot change
  // the outcome.
  std::vector<RawEntry> entries;
  std::optional<std::string> truncated, token;
};

Error something_else(Error cause) { return Error::text(std::string(kSomethingElse)).caused_by(cause); }

Error something_else(std::string_view why) { return something_else(Error::text(std::string(why))); }

// Collects the texts that a listing page is judged by.
class PageReader {
 public:
  explicit PageReader(std::string_view text) : xml_(text) {}

  Result<RawPage> read() {
    for (;;) {
      auto event = xml_.next();
      if (!event) return fail(something_else(event.error()));
      if (!*event) return std::move(page_);
      const xml::Event& e = **event;
      switch (e.kind) {
        case xml::Event::Kind::Open:
          FL_CHECK(open(e.name));
          break;
        case xml::Event::Kind::Text:
          if (field_) *field_ += e.text;
          break;
        case xml::Event::Kind::Close:
          close();
          break;
      }
    }
  }

 private:
  Result<void> open(std::string_view name) {
    size_t depth = xml_.depth();
    if (field_) return fail(something_else(fmt::format("<{}> inside <{}>", name, field_name_)));
    if (depth == 1 && name != "ListBucketResult") {
      return fail(something_else(fmt::format("the answer is a <{}> document", name)));
    }
    if (depth == 2 && name == "Contents") {
      // Entries past those kept are still read, into a scratch entry.
      entry_ = &scratch_;
      if (page_.entries.size() <= kPageEntries) entry_ = &page_.entries.emplace_back();
      return {};
    }
    if (depth == 2 && name == "IsTruncated") return start(page_.truncated, name);
    if (depth == 2 && name == "NextContinuationToken") return start(page_.token, name);
    if (depth == 3 && entry_) {
      if (name == "Key") return start(entry_->key, name);
      if (name == "Size") return start(entry_->size, name);
      if (name == "LastModified") return start(entry_->modified, name);
    }
    return {};
  }

  Result<void> start(std::optional<std::string>& field, std::string_view name) {
    if (field) return fail(something_else(fmt::format("<{}> given twice", name)));
    field.emplace();
    field_ = &*field;
    field_name_ = name;
    return {};
  }

  void close() {
    // Depths after the element closed.
    size_t depth = xml_.depth();
    if (field_) {
      field_ = nullptr;
    } else if (depth == 1 && entry_) {
      entry_ = nullptr;
      scratch_ = {};
    }
  }

  xml::Reader xml_;
  RawPage page_;
  RawEntry scratch_;
  RawEntry* entry_ = nullptr;  // the entry being read, if any
  std::string* field_ = nullptr;  // the text being gathered, if any
  std::string_view field_name_;
};

// An unsigned 64-bit decimal with an optional leading '+'.
Result<uint64_t> read_size(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return fail("the number is empty");
  for (char c : s) {
    if (c < '0' || c > '9') return fail("the number holds a character that is not a digit");
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return fail("the number is too large");
  return v;
}

Result<ObjectInfo> judge(const RawEntry& raw, size_t index) {
  if (!raw.key || !raw.size) return fail("storage's listing has an entry with no name or size");
  if (index == kPageEntries) return fail("storage's listing has more on one page than a page holds");
  if (raw.key->size() > kLongestKey) return fail("storage's listing has a name longer than any key");
  ObjectInfo info{*raw.key, 0, raw.modified ? listing_time(*raw.modified) : std::nullopt};
  auto size = read_size(*raw.size);
  if (!size) return fail(Error::text("storage's listing has a bad size").caused_by(size.error()));
  info.size = *size;
  return info;
}

}  // namespace

Result<ListPage> parse_list(std::string_view text) {
  RawPage raw = FL_TRY(PageReader(text).read());
  ListPage page;
  for (size_t i = 0; i < raw.entries.size(); ++i) page.entries.push_back(FL_TRY(judge(raw.entries[i], i)));
  bool truncated = raw.truncated == "true";
  if (truncated && !raw.token) {
    return fail("storage's listing was cut short with no way to continue it");
  }
  if (raw.token && raw.token->size() > kLongestToken) {
    return fail("storage's listing goes on from a token longer than any it gives");
  }
  if (truncated) page.next = std::move(raw.token);
  return page;
}

}  // namespace ferrolune::store::http
