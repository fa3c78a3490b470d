/*
 * Hands the arguments, program name included, to the entry and exits with its status.
 */
#include <span>

#include "cli/entry/entry.h"

int main(int argc, char** argv) {
  return ferrolune::cli::run(std::span<char* const>(argv, static_cast<size_t>(argc)));
}
