#include "core/json/json_enums.h"

namespace ferrolune::json::detail {

bool begin_single_key(Input& in, std::string_view& key) {
  // Count the members first: any number but one fails before the name is
  // looked at.
  in.save();
  if (!in.begin_object({})) return false;
  size_t count = 0;
  for (;;) {
    std::string_view k;
    bool more;
    if (!in.next_key(k, more)) return false;
    if (!more) break;
    if (!in.member_value() || !in.skip_value()) return false;
    ++count;
  }
  if (count != 1) return in.end_object() && in.fail(msg::invalid_value("map", "map with a single key"));
  in.restore();
  bool more;
  return in.begin_object({}) && in.next_key(key, more);
}

bool end_single_key(Input& in) {
  std::string_view k;
  bool more;
  return in.next_key(k, more) && in.end_object();
}

}  // namespace ferrolune::json::detail
