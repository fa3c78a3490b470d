// The program's entry: what every start of `ferrolune` goes through.
//
// Refuses test hooks first, then reads the command line. Returns the exit
// status; failures are printed to standard error here, as "Error: ..." with
// status 1: those returned, anything thrown, and output to standard output
// that could not be written. For the main thread only.
#pragma once

#include <functional>
#include <span>
#include <string_view>

namespace ferrolune::cli {

inline constexpr std::string_view kName = "ferrolune";
inline constexpr std::string_view kVersion = "0.1.3";
inline constexpr std::string_view kAbout = "Calm, encrypted backup";

int run(std::span<char* const> args);

// Runs `body` and gives its status; anything it throws is printed as a
// failure and gives status 1.
int catching(const std::function<int()>& body);

}  // namespace ferrolune::cli
