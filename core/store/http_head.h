// The head of an HTTP answer, read one line at a time as the client receives
// it: a status line, header fields, and the empty line that ends the head.
//
// Interim answers (1xx) are passed over: only the final head counts. Header
// names are kept in lower case, values without the blanks around them and
// byte for byte otherwise (a caller that needs printable text checks it).
// A head that cannot be read (no status line, a status outside 100 to 999)
// or that is larger than any storage answer needs is refused, so a broken
// or hostile server cannot make this computer hold an endless head.
//
// A HeadReader belongs to one answer on one thread; Head is a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace ferrolune::store::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Head {
  uint16_t status = 0;
  Headers headers;  // names in lower case, in the order received

  // The value of the first header of that name (given in lower case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The body length the answer declares, when its content-length reads as a
  // number.
  std::optional<uint64_t> declared_length() const;
};

class HeadReader {
 public:
  // Limits of one head; storage's heads are a few hundred bytes.
  static constexpr size_t kLargestHead = 1 << 20;
  static constexpr size_t kMostHeaders = 1000;

  // Takes one line as received, its line end included. Gives whether the
  // final head is now complete; lines after that are ignored (trailers).
  Result<bool> take(std::string_view line);
  bool complete() const { return complete_; }
  const Head& head() const { return head_; }

 private:
  Result<void> start(std::string_view status_line);
  Result<void> field(std::string_view line);

  Head head_;
  bool started_ = false;
  bool complete_ = false;
  size_t size_ = 0;
};

}  // namespace ferrolune::store::http
