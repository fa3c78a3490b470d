// The program's entry: what every start of `ferrolune` goes through.
//
// Refuses test hooks first, then reads the command line. Returns the exit
// status; failures are printed to standard error here.
#pragma once

#include <span>
#include <string_view>

namespace ferrolune::cli {

inline constexpr std::string_view kName = "ferrolune";
inline constexpr std::string_view kVersion = "0.1.3";
inline constexpr std::string_view kAbout = "Calm, encrypted backup";

int run(std::span<char* const> args);

}  // namespace ferrolune::cli
