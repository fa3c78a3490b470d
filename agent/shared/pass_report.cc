/*
 * Copies a pass's progress into an activity entry: the totals from a single counts() call, then
 * the three lists, item by item in the order the progress holds them.
 */
#include "agent/shared/pass_report.h"

#include "core/records/path_text.h"

namespace ferrolune::daemon {

activity::PassReport report_of(const backup::Progress& progress) {
  const backup::Counts counts = progress.counts();
  activity::PassReport report;
  report.files_saved = counts.files_read;
  report.bytes_new = counts.bytes_new;
  report.bytes_uploaded = counts.bytes_uploaded;
  report.files_skipped = counts.skipped;
  report.errors = counts.errors;
  // The progress holds the paths' own bytes; the record keeps them exact.
  for (auto& [path, size] : progress.saved_files.copy()) {
    // The path goes in twice, as text and through exact_bytes, so that take_exact_paths can put
    // back a path that isn't UTF-8 when the entry is read.
    report.saved.push_back({path, size, records::exact_bytes(path)});
  }
  for (auto& [path, why] : progress.problems.copy()) {
    report.problems.push_back({path, why, records::exact_bytes(path)});
  }
  for (auto& k : progress.kept_out_list.copy()) {
    report.left.push_back({k.path, k.reason, k.files, k.bytes});
  }
  report.left_not_listed = counts.kept_out_beyond;
  return report;
}

}  // namespace ferrolune::daemon
