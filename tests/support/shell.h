// Runs a shell command line for tests that check our output against an
// outside tool (python3-mnemonic, the openssl command). The caller builds
// the line from values it controls; nothing is quoted here.
#pragma once

#include <string>

namespace ferrolune::testing {

struct ShellResult {
  int status = -1;  // exit status, or -1 when the command did not end normally
  std::string out;  // standard output
};

ShellResult shell(const std::string& command);

}  // namespace ferrolune::testing
