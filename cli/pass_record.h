// What a pass run by the front end leaves behind: a line in the log and an
// entry in the activity record, both in the open backup's state folder.
//
// Kept apart from the pass itself: the activity record's types and the
// pass's progress each bring their own form of the skip tally, which cannot
// meet in one source file. Main thread only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/repo/repo.h"

namespace ferrolune::main {

// A finished pass's counts, copied out of its progress.
struct PassCounts {
  uint64_t files_read = 0;
  uint64_t bytes_new = 0;
  uint64_t bytes_uploaded = 0;
  uint64_t skipped = 0;
  uint64_t errors = 0;
  std::vector<std::pair<std::string, uint64_t>> saved;
  std::vector<std::pair<std::string, std::string>> problems;
};

// `text` is the failure with its causes.
void record_failed_pass(const repo::Repo& repo, const std::string& text);
void record_pass(const repo::Repo& repo, const repo::Snapshot& snapshot, const PassCounts& counts,
                 bool saved_new);

}  // namespace ferrolune::main
