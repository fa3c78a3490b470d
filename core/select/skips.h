// The skip tally: what a full pass left out, measured on disk and grouped by
// reason, so that a rule hiding real work can be noticed and turned off; and
// the git repositories lying inside skipped folders, which later passes keep.
//
// A pass fills a `Skips` (under its progress record's mutex: this module has
// no lock of its own). Afterwards `Skips::tally` runs on one thread that owns
// the Skips: it walks every skipped folder completely, at the utility class
// and at most about a quarter of the time (after each folder, once 50 ms of
// work have gathered, it sleeps three times as long). Its only error is what
// the run control's checkpoint reports (a stop), which ends it at once with
// nothing partial. Folders and entries that cannot be listed or read are
// passed over: the counts come out lower, never an error.
//
// Per group only the 10 largest model files, the 5 largest folders and the
// last 4,096 folders skipped by a mark are kept; at most 1,024 repositories.
// Every folder a group counts is listed in it, so that a later pass can
// tell a folder newly left out from one counted already.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/control/control.h"
#include "core/json/json_record.h"
#include "core/select/path_set.h"
#include "platform/clock.h"
#include "platform/sleeper.h"

namespace ferrolune::excludes {

inline constexpr uint64_t kModelSize = 100'000'000;
inline constexpr size_t kModelsKept = 10;
inline constexpr size_t kLargestKept = 5;
inline constexpr size_t kKnownKept = 4'096;
inline constexpr size_t kReposKept = 1'024;
inline constexpr std::chrono::milliseconds kWorkSlice{50};
inline constexpr int kRestPerWork = 3;
inline constexpr std::string_view kReposPastLimit =
    "repositories inside skipped folders, past the 1,024 that are kept";
// Where tools check out repositories of their own, which they can fetch again.
inline constexpr std::array<std::string_view, 3> kToolCheckouts{
    ".terraform/modules", ".build/checkouts", "SourcePackages/checkouts"};

struct SkippedFolder {
  std::filesystem::path path;
  std::string reason;
  bool search_repos = false;  // Excludes::may_hold_repos of the path and reason
};

// A path as text (invalid UTF-8 shown as U+FFFD) with a size in bytes.
using SizedPath = std::pair<std::string, uint64_t>;

struct SkipGroup {
  std::string reason;
  uint64_t folders = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::vector<SizedPath> models;   // largest first
  std::vector<SizedPath> largest;  // by the folder key below
  std::vector<std::string> known;  // folders skipped by a mark, oldest first
  // Every folder among `folders`, as texts. A group stored before they were
  // listed lists fewer than it counts.
  std::vector<std::string> counted;

  // Folds another group in; its reason and models are dropped.
  void add(const SkipGroup& other);
  // Whether `counted` names every folder the group counts, so that one it
  // doesn't name is new to it.
  bool lists_every_folder() const { return counted.size() >= folders; }
  // Keeps the kLargestKept first folders by: outside a tool's place first,
  // then more bytes first, then the name in byte order. `home` is the home
  // folder that decides what a tool's place is.
  void name_folder(std::string name, uint64_t bytes);
  void name_folder(std::string name, uint64_t bytes, const std::optional<std::filesystem::path>& home);
  void add_known(std::string path);
  bool operator==(const SkipGroup&) const = default;
  // Its stored form in the skipped note and in replies.
  static constexpr auto json_form() {
    using namespace json;
    return record<SkipGroup>("SkipGroup", field("reason", &SkipGroup::reason, required),
                             field("folders", &SkipGroup::folders, required),
                             field("files", &SkipGroup::files, required),
                             field("bytes", &SkipGroup::bytes, required),
                             field("models", &SkipGroup::models, defaulted),
                             field("largest", &SkipGroup::largest, defaulted),
                             field("known", &SkipGroup::known, defaulted, omit_empty),
                             field("counted", &SkipGroup::counted, defaulted, omit_empty));
  }
};

struct MarkedFolder {
  std::string path;
  std::string reason;
  uint64_t files = 0;
  uint64_t bytes = 0;
  bool operator==(const MarkedFolder&) const = default;
};

struct Tally {
  std::vector<SkipGroup> groups;  // most bytes first
  std::vector<std::filesystem::path> repos;
  // Folders skipped by a mark outside a tool's place.
  std::vector<MarkedFolder> marked_folders;
};

// The clock and sleeper that pace a measurement; the real ones by default.
struct Pace {
  const platform::Clock& clock = platform::system_clock();
  const platform::Sleeper& sleeper = platform::system_sleeper();
};

struct Skips {
  std::vector<SkippedFolder> folders;
  std::vector<std::filesystem::path> git_files;  // files named ".git" met by the walk
  std::map<std::string, SkipGroup, std::less<>> groups;
  PathSet passed_over;  // neither counted nor entered by the measurement

  void add_file(uint64_t size, std::string_view reason);
  void add_git_file(std::filesystem::path path) { git_files.push_back(std::move(path)); }

  static Result<Tally> tally(Skips skips, control::Control& control, const Pace& pace = {});
};

struct Measured {
  uint64_t files = 0;
  uint64_t bytes = 0;
};

// Files and bytes below `path`; files of at least kModelSize bytes go to
// `models`. With `repos`, each ".git" met is added to it instead of counted,
// except a tool's checkout that names a remote.
Result<Measured> measure_folder(const std::filesystem::path& path, const PathSet& passed_over,
                                control::Control& control, std::vector<SizedPath>& models,
                                std::vector<std::filesystem::path>* repos, const Pace& pace = {});

// The git folder a ".git" file names, when it is a repository of its own
// (not a linked worktree's or a submodule's, which lie in another ".git").
std::optional<std::filesystem::path> separate_git_dir(const std::filesystem::path& git_file);

}  // namespace ferrolune::excludes
