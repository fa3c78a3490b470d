// The settings of one backup pass, and the set of folders that changed since
// the last one.
//
// A BackupConfig is built by the pass's caller for one pass and only read by
// the pass and its threads. A config that holds a ChangedSet makes a
// changed-paths pass (only what changed is walked); one without makes a full
// pass.
//
// Paths are ordered and compared component by component, so /a comes before
// /a/b, which comes before /ab; repeated separators, a trailing separator and
// single-dot components do not count. ChangedSet keeps its `paths` sorted in
// that order without equal neighbours, so every path at or below a folder
// follows the folder directly and `touches` is one binary search.
//
// Thread-safety: a config is read-only once the pass starts; a ChangedSet
// belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/backup/consistent_view.h"
#include "core/select/excludes.h"
#include "platform/volumes.h"

namespace ferrolune::backup {

// Component-wise path order: negative, zero or positive as for strcmp.
int compare_paths(std::string_view a, std::string_view b);
// Whether `path` is `folder` or lies below it, component by component.
bool path_within(std::string_view path, std::string_view folder);

class ChangedSet {
 public:
  ChangedSet() = default;
  explicit ChangedSet(std::vector<std::filesystem::path> paths);

  // Takes in the other set's paths (sorted in again, equal ones dropped) and
  // appends its rescan list as it is.
  void merge(ChangedSet other);
  // Whether some changed path is `folder` or lies below it.
  bool touches(const std::filesystem::path& folder) const;

  std::vector<std::filesystem::path> paths;   // sorted, no equal neighbours
  std::vector<std::filesystem::path> rescan;  // in the order added
};

struct BackupConfig {
  BackupConfig(std::vector<std::filesystem::path> sources, std::string host,
               excludes::Excludes excludes);

  std::vector<std::filesystem::path> sources;
  std::string host;
  excludes::Excludes excludes;
  std::vector<volumes::Volume> volumes;
  std::vector<std::filesystem::path> honoured_paths;
  std::optional<ChangedSet> changed;
  std::chrono::seconds cold_age{2'592'000};  // 30 days
  std::set<std::string> left_out_drives;
  std::set<std::string> honoured_reasons;
  uint64_t threads = 4;
  uint64_t uploaders = 3;
  uint64_t hot_pack_size = 16'777'216;
  uint64_t cold_pack_size = 33'554'432;
  uint64_t cold_min_size = 1'048'576;
  std::shared_ptr<consistent::View> view;
  bool cold_tier = false;
  bool snapshot_fallback = false;
  bool reread_marks = false;
  bool fresh = false;

  // What the pass runs: never fewer than one of each.
  uint64_t worker_count() const { return threads == 0 ? 1 : threads; }
  uint64_t uploader_count() const { return uploaders == 0 ? 1 : uploaders; }
};

}  // namespace ferrolune::backup
