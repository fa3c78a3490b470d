/*
 * Narrows parsed numbers to the integer kinds' ranges and carries paths to and from JSON strings.
 * The integer kinds read a Number, pass it here with their type's limits, then cast the result.
 * The output argument is set only on success.
 */
#include "core/json/json_kinds.h"

#include "base/utf8.h"

namespace ferrolune::json {

namespace detail {

bool to_unsigned(Input& in, const Number& n, uint64_t max, std::string_view expected,
                 uint64_t& out) {
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u > max) return in.fail(msg::invalid_value(msg::found(n), expected));
      out = n.u;
      return true;
    case Number::Kind::I64:
      return in.fail(msg::invalid_value(msg::found(n), expected));
    case Number::Kind::F64:
      break;
  }
  // Every F64 number ends here, even one with a whole value.
  return in.fail(msg::invalid_type(msg::found(n), expected));
}

bool to_signed(Input& in, const Number& n, int64_t min, int64_t max, std::string_view expected,
               int64_t& out) {
  switch (n.kind) {
    case Number::Kind::U64:
      // For int32_t, 2147483647 passes and 2147483648 fails; the cast needs a max that is not
      // negative.
      if (n.u > static_cast<uint64_t>(max)) {
        return in.fail(msg::invalid_value(msg::found(n), expected));
      }
      out = static_cast<int64_t>(n.u);
      return true;
    case Number::Kind::I64:
      if (n.i < min) return in.fail(msg::invalid_value(msg::found(n), expected));
      out = n.i;
      return true;
    case Number::Kind::F64:
      break;
  }
  return in.fail(msg::invalid_type(msg::found(n), expected));
}

}  // namespace detail

void Path::write(Writer& w, const std::filesystem::path& v) {
  // Binds only where native() is a std::string, as on POSIX; Windows paths are wide.
  const std::string& text = v.native();
  if (!utf8::valid(text)) {
    w.fail("path contains invalid UTF-8 characters");
    w.null();  // keeps the structure; the output is thrown away
    return;
  }
  w.string(text);
}

bool Path::read(Input& in, std::filesystem::path& out) {
  std::string text;
  if (!in.read_string(text, "path string")) return false;
  out = std::move(text);
  return true;
}

}  // namespace ferrolune::json
