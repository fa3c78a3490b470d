// What the app reads on standard output: a JSON value, or a record in its
// JSON form, compact on one line. Main thread only, as standard output is.
#pragma once

#include "base/error.h"
#include "cli/console/output.h"
#include "core/json/json_record.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"

namespace ferrolune::main {

inline void print_json(const json::Value& value) { cli::print(json::write_compact(value) + "\n"); }

template <class T>
Result<void> print_json(const T& record) {
  cli::print(FL_TRY(json::serialize_json(record)) + "\n");
  return {};
}

}  // namespace ferrolune::main
