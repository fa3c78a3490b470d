// A record as the agent puts it in a reply, for the tests of the records'
// forms: a JSON value written compact, and such text read back.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "core/json/json_reader.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"

namespace ferrolune::json::testing {

template <class T>
std::string reply_text(const T& r) {
  return write_compact(serialize_value(r).value());
}

template <class T>
Result<T> read_reply(std::string_view text) {
  return deserialize_value<T>(parse(text).value());
}

}  // namespace ferrolune::json::testing
