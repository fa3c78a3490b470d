/*
 * Runs a command through popen and drains its output before pclose collects the status.
 */
#include "tests/support/shell.h"

#include <sys/wait.h>

#include <cstdio>

namespace ferrolune::testing {

ShellResult shell(const std::string& command) {
  ShellResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) r.out.append(buf, n);
  int status = pclose(pipe);
  // A shell killed by a signal leaves the -1 in place.
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

}  // namespace ferrolune::testing
