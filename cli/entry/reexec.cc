/*
 * Replaces the running process image with the same executable and one more environment variable,
 * whose presence is what keeps the second image from doing it again.
 */
#include "cli/entry/reexec.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace ferrolune::cli {

void reexec_once(std::span<char* const> args) {
  if (std::getenv(kMallocVariable) != nullptr) return;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  std::string program = self.string();
  // The argument and environment lists only borrow their text, so `program` and `setting` must
  // live until `execve`.
  std::vector<char*> argv{program.data()};
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i]);
  argv.push_back(nullptr);
  std::string setting = std::string(kMallocVariable) + "=0";
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(setting.data());
  envp.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), envp.data());
  // Still here: the exec failed, and the program goes on without it.
}

}  // namespace ferrolune::cli
