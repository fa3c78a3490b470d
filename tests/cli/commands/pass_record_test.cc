// What a foreground pass's activity entry tells, taken from its progress.
#include <gtest/gtest.h>

#include "cli/commands/pass_record.h"

namespace ferrolune::main {
namespace {

TEST(PassRecord, TheReportHoldsWhatLeftTheBackup) {
  backup::Progress progress;
  // Counters and lists are kept apart: the report's `files_saved` comes from this 3, though only
  // one saved file is listed below.
  progress.add(progress.files_read, 3);
  progress.add(progress.errors, 1);
  progress.saved("/home/ann/a.txt", 10);
  progress.problem("/home/ann/b.txt", "couldn't read it");
  tree::Node folder;
  folder.name = "__pycache__";
  // The 7 is the folder's file count, and it comes back with the size as the last two values of
  // the `Left` entry.
  folder.kind = tree::Folder{Id16{}, 7};
  folder.size = 4'096;
  progress.kept_out("/home/ann/tool/__pycache__", "Python bytecode", folder);
  // Past the list's room, entries are only counted.
  for (size_t i = 0; i < backup::kListCap + 2; ++i) {
    progress.kept_out("/home/ann/more/" + std::to_string(i), "Python bytecode", folder);
  }

  activity::PassReport report = report_of(progress);
  EXPECT_EQ(report.files_saved, 3u);
  EXPECT_EQ(report.errors, 1u);
  EXPECT_EQ(report.saved, (std::vector<activity::Saved>{{"/home/ann/a.txt", 10}}));
  EXPECT_EQ(report.problems,
            (std::vector<activity::Problem>{{"/home/ann/b.txt", "couldn't read it"}}));
  // This has to stop the test on a mismatch, since `front()` on an empty list is undefined.
  ASSERT_EQ(report.left.size(), backup::kListCap);
  EXPECT_EQ(report.left.front(),
            (activity::Left{"/home/ann/tool/__pycache__", "Python bytecode", 7, 4'096}));
  // One folder and then kListCap + 2 make kListCap + 3 entries, so 3 don't fit.
  EXPECT_EQ(report.left_not_listed, 3u);
}

}  // namespace
}  // namespace ferrolune::main
