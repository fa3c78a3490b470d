// What a pass run by the front end leaves behind: a line in the log and an
// entry in the activity record, both in the open backup's state folder.
//
// Takes the pass's counts copied out once its progress stopped changing, so
// the log line and the activity entry tell the same numbers. Main thread only.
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
