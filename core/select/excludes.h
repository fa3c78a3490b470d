// The exclusion rules one backup pass, one explanation or one size estimate
// works with: for each file or folder, keep or a reason text.
//
// A reason text is the identity of a rule: people turn a rule off by naming
// it, the skip tally groups by it, and it is what people are shown. The
// rules apply in a fixed order, first match wins: the program's own places
// and the person's explicit choices; folder rules by name and by place under
// the home folder; marks inside folders (virtual environments, cache tags,
// the Time Machine attribute); and a guard that keeps a folder holding its
// own ".git" or work an enclosing repository tracks from the by-name rules.
// Reasons that protect the backup or the system can never be turned off.
//
// Failures look in the direction that keeps data: a test that cannot be
// carried out counts as keep, except that a failed look for a folder's .git
// counts as no .git. `trace` fails only when the path is not under the root
// or a folder on the way cannot be listed.
//
// Thread-safety: after construction (and `turn_off`, `keep` while building)
// a value is read-only apart from its interior caches (the git index cache,
// which has its own lock, and the virtual-environment budget, an atomic);
// any number of threads may call the checks at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/select/by_name.h"
#include "core/select/path_set.h"
#include "core/select/tracked.h"
#include "core/select/venv.h"
#include "core/select/xattr.h"

namespace ferrolune::excludes {

// Bumped whenever a rule changes in a way its tables don't show.
inline constexpr int kRulesVersion = 6;
inline constexpr uint64_t kSizeLimit = 100'000'000'000;
inline constexpr uint32_t kDatalessFlag = 0x40000000;

inline constexpr std::string_view kOwnFiles = "Ferrolune's own files";
inline constexpr std::string_view kYouExcluded = "you excluded this";
inline constexpr std::string_view kSystemFile = "system file";
inline constexpr std::string_view kLeftByRestore = "left by a restore that didn't finish";
inline constexpr std::string_view kInTheCloud = "lives in the cloud and isn't on this Mac";
inline constexpr std::string_view kTooLarge = "over 100 GB, waiting for your OK";
inline constexpr std::string_view kSameFilesAgain = "the same files again, under another path";
inline constexpr std::string_view kVirtualEnvironment = "Python virtual environment";
inline constexpr std::string_view kCacheTagged = "marked as a cache by CACHEDIR.TAG";
inline constexpr std::string_view kTimeMachineExcluded = "excluded from Time Machine";

inline constexpr std::string_view kSystemVolumes = "/System/Volumes";
inline constexpr std::array<std::string_view, 2> kSystemFileNames{".DS_Store", ".localized"};

// The walk's lazy view of a folder's extended attributes: read at most once,
// and kept for the walk to store in the folder's node.
struct FolderAttributes {
  std::optional<xattr::sys::Marked> read;
  bool time_machine(const std::filesystem::path& folder);
};

// The answer of `trace`.
struct Trace {
  enum class Kind { NotSkipped, Missing, NotFileOrFolder, Skipped };
  Kind kind = Kind::NotSkipped;
  std::string reason;                     // Skipped only
  std::optional<std::filesystem::path> at;  // Skipped at a folder on the way
  bool operator==(const Trace&) const = default;
};

class Excludes {
 public:
  // The sets as given, with their paths spelled as on disk already; each
  // text of `rules_off` goes through `turn_off`.
  Excludes(std::filesystem::path home, const std::vector<std::filesystem::path>& excluded,
           const std::vector<std::filesystem::path>& included, const std::vector<std::filesystem::path>& own,
           const std::vector<std::string>& rules_off = {}, uint64_t size_limit = kSizeLimit);

  // From the person's settings: excluded and included paths are spelled as
  // on disk; the program's own places are its state folder under `home` and,
  // when the backup is kept in a local folder, that folder.
  static Excludes from_settings(const std::filesystem::path& home,
                                const std::vector<std::filesystem::path>& excluded,
                                const std::vector<std::filesystem::path>& included,
                                const std::optional<std::filesystem::path>& local_store,
                                const std::vector<std::string>& rules_off);

  Excludes(Excludes&&) = default;
  Excludes& operator=(Excludes&&) = default;

  // The same rules with fresh caches and budgets.
  Excludes clone() const;

  std::optional<std::string> check_file(const std::filesystem::path& path, uint64_t size, uint32_t flags) const;
  std::optional<std::string> check_dir(const std::filesystem::path& path, const Names& sibling_names) const;
  std::optional<std::string> check_dir_with(const std::filesystem::path& path, const Names& sibling_names,
                                            FolderAttributes& view) const;
  std::optional<std::string> check_attrs(const std::filesystem::path& path,
                                         const xattr::sys::Attributes& attributes) const;

  bool is_included(const std::filesystem::path& path) const;
  bool is_wanted(const std::filesystem::path& path) const;
  // Some included or kept path lies at or below `path`: a skipped folder
  // the walk must still go through, to reach what is kept inside it.
  bool holds_included(const std::filesystem::path& path) const {
    return included_.any_at_or_below(path) || kept_.any_at_or_below(path);
  }
  bool time_machine_has(const std::filesystem::path& path) const;
  bool may_hold_repos(const std::filesystem::path& path, std::string_view reason) const;
  bool holds_tracked_files(const std::filesystem::path& path) const;

  // Safety reasons are never turned off.
  void turn_off(std::string_view reason);
  // A git folder found inside a skipped folder that passes keep backing up.
  void keep(const std::filesystem::path& path) { kept_.insert(path); }

  Result<Trace> trace(const std::filesystem::path& root, const std::filesystem::path& path) const;

  // 32 lower-case hex digits that change whenever a rule changes.
  std::string fingerprint() const;

  const std::filesystem::path& home() const { return home_; }

 private:
  // Steps common to both folder checks; `time_machine` answers the last.
  template <class TimeMachine>
  std::optional<std::string> judge_dir(const std::filesystem::path& path, const Names& sibling_names,
                                       TimeMachine&& time_machine) const;
  std::optional<std::string> filter_by_name(const std::filesystem::path& path, std::optional<std::string> r,
                                            bool wanted) const;
  std::optional<std::string> by_marks(const std::filesystem::path& path, std::string_view name) const;
  bool is_off(std::string_view reason) const;

  std::filesystem::path home_;
  PathSet excluded_;
  PathSet own_;
  PathSet included_;
  PathSet kept_;
  std::set<std::string, std::less<>> rules_off_;
  uint64_t size_limit_ = kSizeLimit;
  // Interior caches, changed behind shared references.
  std::unique_ptr<Indexes> indexes_ = std::make_unique<Indexes>();
  std::unique_ptr<std::atomic<uint64_t>> venv_budget_ = std::make_unique<std::atomic<uint64_t>>(kVenvBudget);
};

// The first text of the fingerprint: the rules' version and every built-in
// table, in a fixed order.
std::string render_tables();

}  // namespace ferrolune::excludes
