// The command-line parser on arbitrary argument lists.
//
// The input is split at NUL bytes into arguments (the first is the
// program's path). Every list either reads into a command or ends with a
// status of 0 or 2 and a text that ends in a newline; a mistake never echoes
// a control character that could steer the terminal, and its words for a
// program are one line holding none (styled or not); only a mistake is
// given as JSON.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/commands/table.h"
#include "tests/fuzz/fuzz_check.h"

using ferrolune::fuzz::check;
namespace cli = ferrolune::cli;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  for (bool styled : {false, true}) {
    auto parsed = cli::parse_cli(args, cli::Styles{cli::Style(styled), cli::Style(styled)});
    auto* exit = std::get_if<cli::Exit>(&parsed);
    if (!exit) continue;
    check(exit->status == 0 || exit->status == 2);
    check(!exit->text.empty() && exit->text.back() == '\n');
    check(exit->to_stdout == (exit->status == 0));
    if (exit->status == 2 && !styled) {
      for (char c : exit->text) check(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
    }
    for (char c : exit->words) check(static_cast<unsigned char>(c) >= 0x20);
    check(!exit->json || (exit->status == 2 && !exit->words.empty()));
  }
  return 0;
}
