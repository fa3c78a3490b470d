// `footprint`: what Ferrolune keeps on this computer, row by row, always
// worked out in this process (it only reads the state folder). Main thread.
#pragma once

#include <string>

#include "base/error.h"
#include "core/json/json_value.h"

namespace ferrolune::main {

Result<void> footprint_command(bool json);
// The rows and the total, sizes for people.
std::string footprint_text(const json::Value& footprint);

}  // namespace ferrolune::main
