/*
 * Builds small repositories by running the git command line. The constructors run git init, and
 * the methods that stage entries then work in that folder through git(). Each command passes
 * through run_git, which records a test failure when git exits with anything but 0.
 */
#include "tests/core/select/git_repo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/shell.h"

namespace ferrolune::testing {
namespace {

// Inside single quotes the shell takes everything literally but the quote itself. Each one
// therefore closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs git untouched by the machine's or the user's settings.
std::string run_git(const std::filesystem::path& where, const std::string& args) {
  std::string line = "cd " + quoted(where.string()) +
                     " && HOME=" + quoted(where.string()) +
                     " GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c user.name=t"
                     " -c user.email=t@example.com -c init.defaultBranch=main " +
                     args + " 2>&1";
  ShellResult r = shell(line);
  EXPECT_EQ(r.status, 0) << "git " << args << ": " << r.out;
  return r.out;
}

}  // namespace

// top_ is read from dir_, so dir_ must stay declared first in the class.
GitRepo::GitRepo(const std::string& init_args) : dir_("ferrolune-git"), top_(dir_.path()) {
  run_git(top_, "init -q " + init_args);
}

GitRepo::GitRepo(const std::filesystem::path& folder, const std::string& init_args)
    : dir_("ferrolune-git"), top_(folder) {
  std::filesystem::create_directories(top_);
  run_git(top_, "init -q " + init_args);
}

std::string GitRepo::git(const std::string& args) const { return run_git(top_, args); }

void GitRepo::add(const std::string& rel, const std::string& content) const {
  std::filesystem::path file = top_ / rel;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  git("add -- " + quoted(rel));
}

void GitRepo::add_entry(const std::string& mode, const std::string& path) const {
  // git prints the id with a newline, which has to go before the id is joined between mode and
  // path.
  std::string blob = git("hash-object -w --stdin </dev/null");
  while (!blob.empty() && blob.back() == '\n') blob.pop_back();
  git("update-index --add --cacheinfo " + quoted(mode + "," + blob + "," + path));
}

Bytes GitRepo::index() const { return read_all(git_dir() / "index"); }

Bytes read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ferrolune::testing
