// What a lookup by name says of the other computers that back up here, whose
// snapshots it didn't look through: one line each, with the command that
// looks through its newest. Pure; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "core/restore/history_results.h"

namespace ferrolune::main {

std::string others_text(const std::vector<history::OtherComputer>& others);

}  // namespace ferrolune::main
