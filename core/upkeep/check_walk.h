// The integrity check's walks over snapshots' trees: the reachability walk
// that notes trees which do not open instead of ending, the search for
// which ids of a set the snapshots refer to, and for the saved files that
// hold them.
//
// Both give way at each tree to the check's stop test (a cancel callback,
// then the run control; neither waits out a pause) and load each tree once.
// A tree that is missing or does not open is walked as if empty: the check
// goes on to read what it can and reports the tree instead.
//
// Thread-safety: each walk runs on its caller's thread and writes only the
// report it is given; the index is read through its own locks.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "core/control/control.h"
#include "core/index/index.h"
#include "core/repo/repo.h"
#include "core/repo/reach.h"
#include "core/upkeep/check_report.h"

namespace ferrolune::check {

// Answers whether the person cancelled the check.
using Cancel = std::function<bool()>;

// The check's stop test: "the check was cancelled" when the callback (if
// any) answers true, else control::Stopped unless the run control runs.
class StopTest {
 public:
  StopTest(const control::Control& control, const Cancel* cancel = nullptr)
      : control_(control), cancel_(cancel) {}
  Result<void> operator()() const;
  const control::Control& control() const { return control_; }

 private:
  const control::Control& control_;
  const Cancel* cancel_;
};

// A tree through the local index, or none when it is missing (counted in
// `missing_blobs`) or does not open (a "tree {}: {}" line in `corrupt`);
// an error when storage failed otherwise.
Result<std::optional<tree::Tree>> tree_in(repo::Repo& repo, const Id16& tree_id,
                                          CheckReport& report);

// The reachability walk of `list`, trees loaded through tree_in; `big` and
// `hot` stay empty.
Result<reach::Marks> mark_live(const index::Index& index,
                                   std::span<const repo::Snapshot> list, const StopTest& stop,
                                   repo::Repo& repo, CheckReport& report);

// The ids of `wanted` that the snapshots of `list` refer to, as a tree or as
// a chunk of a file.
Result<std::unordered_set<Id16, IdHash>> referenced_among(
    std::span<const repo::Snapshot> list, const std::unordered_set<Id16, IdHash>& wanted,
    const StopTest& stop, repo::Repo& repo);

// The paths of what the snapshots of `list` made by `computer` (a
// snapshot's owner) saved with pieces among `blobs`: a file with a chunk
// among them, a folder whose own listing is. Each path once, whichever
// snapshots hold it.
Result<std::set<std::string>> files_holding(std::span<const repo::Snapshot> list,
                                            std::string_view computer,
                                            const std::unordered_set<Id16, IdHash>& blobs,
                                            const StopTest& stop, repo::Repo& repo);

}  // namespace ferrolune::check
