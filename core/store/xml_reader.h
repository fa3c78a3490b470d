// A small pull reader for the XML documents that S3-compatible storage
// answers with (listings, error documents).
//
// It reads one document from memory and hands out its elements and text as
// events, and refuses what is not well-formed: invalid UTF-8 or characters
// XML does not allow, tags that do not nest, unknown or malformed entity and
// character references, text or a second element outside the root, and
// nesting deeper than kMaxDepth. Document type declarations are refused
// outright, so no entity is ever expanded beyond the five predefined ones
// and numeric character references. Namespaces are not resolved: element
// names are handed out without their prefix. Every step moves forward
// through the text, so reading is linear in its length.
//
// A Reader belongs to one thread; the text it reads must outlive it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrolune::store::xml {

// The deepest nesting of elements that a document may have.
inline constexpr size_t kMaxDepth = 32;
// The most attributes that one element may carry.
inline constexpr size_t kMaxAttributes = 32;

struct Event {
  enum class Kind : unsigned char { Open, Text, Close };
  Kind kind = Kind::Text;
  // Open and Close: the element's name without any namespace prefix.
  std::string_view name;
  // Text: the characters, references decoded, line ends made "\n". One run
  // of text may come as several events (around comments, for instance).
  std::string text;
};

class Reader {
 public:
  explicit Reader(std::string_view document) : doc_(document) {}

  // The next event; none once the root element has closed and the rest of
  // the document has been checked. A failure names the byte where the
  // document stops being well-formed; reading after a failure fails again.
  Result<std::optional<Event>> next();

  // How many elements are open, counting one just handed out as Open.
  size_t depth() const { return open_.size(); }

 private:
  Result<std::optional<Event>> outside_root();
  Result<std::optional<Event>> inside_root();
  Result<Event> open_tag();
  Result<Event> close_tag();
  Result<Event> text();
  Result<void> attributes();
  Result<void> skip_comment();
  Result<void> skip_instruction();
  Result<void> reference(std::string* out);
  void copy_normalised(std::string_view run, std::string& out);
  std::string_view name();
  void skip_space();
  bool at(std::string_view s) const { return doc_.substr(pos_).starts_with(s); }
  Error malformed(std::string_view what) const;

  std::string_view doc_;
  size_t pos_ = 0;
  bool checked_ = false;   // characters and encoding checked
  bool root_seen_ = false;
  bool close_pending_ = false;  // an empty-element tag still owes its Close
  bool failed_ = false;
  std::vector<std::string_view> open_;  // qualified names, outermost first
};

}  // namespace ferrolune::store::xml
