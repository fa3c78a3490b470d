// Real git repositories in temporary folders, for the tests of the index
// reader and of tracked work: every index form comes from git itself.
#pragma once

#include <filesystem>
#include <string>

#include "base/bytes.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::testing {

class GitRepo {
 public:
  // A new repository in a fresh temporary folder; `init_args` go to
  // `git init` (such as "--object-format=sha256").
  explicit GitRepo(const std::string& init_args = "");
  // A new repository in `folder` (made when missing).
  GitRepo(const std::filesystem::path& folder, const std::string& init_args);

  const std::filesystem::path& top() const { return top_; }
  std::filesystem::path git_dir() const { return top_ / ".git"; }

  // Runs git with `args` in the working tree; fails the test unless it
  // succeeds. Gives its output.
  std::string git(const std::string& args) const;
  // Writes a file (making its folders) and stages it.
  void add(const std::string& rel, const std::string& content = "x\n") const;
  // Stages an entry that needs no file on disk: `mode` and `path` as
  // `update-index --cacheinfo` takes them, with the id of an empty blob.
  void add_entry(const std::string& mode, const std::string& path) const;
  Bytes index() const;

 private:
  TempDir dir_;
  std::filesystem::path top_;
};

Bytes read_all(const std::filesystem::path& file);

}  // namespace ferrolune::testing
