// The JSON reader on arbitrary bytes, and records read from them.
//
// Must never crash, hang or allocate beyond a small multiple of the input.
// Whatever reads must write back, and the text written must read back to the
// same thing: a value to the same compact text, a record to an equal record,
// through the text and the value forms alike.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_record.h"
#include "tests/core/json/json_test_records.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using ferrolune::fuzz::check;
using namespace ferrolune::json;
using namespace ferrolune::json::testing;

void check_value(std::string_view text) {
  auto v = parse(text);
  if (!v) return;
  std::string compact = write_compact(*v);
  auto again = parse(compact);
  check(again.has_value());
  check(write_compact(*again) == compact);
  auto pretty = parse(write_pretty(*v));
  check(pretty.has_value());
  check(write_compact(*pretty) == compact);
}

template <class T>
void check_record(std::string_view text) {
  auto r = deserialize_json<T>(text);
  if (r) {
    auto compact = serialize_json(*r);
    check(compact.has_value());  // everything read is valid UTF-8
    auto back = deserialize_json<T>(*compact);
    check(back.has_value() && *back == *r);
    auto pretty = serialize_json_pretty(*r);
    check(pretty.has_value());
    auto from_pretty = deserialize_json<T>(*pretty);
    check(from_pretty.has_value() && *from_pretty == *r);
    auto value = serialize_value(*r);
    check(value.has_value());
    auto from_value = deserialize_value<T>(*value);
    check(from_value.has_value() && *from_value == *r);
  }
  // The same text parsed into a value first, then read from the value.
  if (auto v = parse(text)) {
    if (auto from_value = deserialize_value<T>(std::move(*v))) {
      auto again = deserialize_json<T>(serialize_json(*from_value).value());
      check(again.has_value() && *again == *from_value);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_value(text);
  check_record<Settings>(text);
  check_record<Store>(text);
  check_record<Tally>(text);
  check_record<Outcome>(text);
  check_record<SignIn>(text);
  check_record<Request>(text);
  check_record<Pack>(text);
  return 0;
}
