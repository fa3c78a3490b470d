/*
 * Decides for each file or folder whether the backup skips it, and answers with the reason text.
 * `check_file` and `judge_dir` ask the path sets first, then the built-in rules; `filter_by_name`
 * and `by_marks` add the guards that keep repositories and a person's own work. The two folder
 * checks share `judge_dir` and differ in where the Time Machine answer comes from: a fresh read,
 * or the view the caller keeps. The checks are const, yet they share the git index cache and the
 * virtual-environment budget.
 */
#include "core/select/excludes.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/state_names.h"
#include "base/utf8.h"
#include "core/select/home_rules.h"
#include "core/select/leftover.h"
#include "core/select/reasons.h"
#include "core/select/spelling.h"

namespace ferrolune::excludes {
namespace fs = std::filesystem;

namespace {

// The last component of a plain path; none for "/" or a path ending in "."
// or "..", which name no entry of their own.
std::optional<std::string_view> ordinary_name(std::string_view plain_path) {
  size_t slash = plain_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? plain_path : plain_path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// `lstat` looks at the entry itself, so a link whose target is gone still counts as present.
bool has_status(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<fs::path> spelled_on_disk(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  out.reserve(paths.size());
  for (const fs::path& p : paths) out.push_back(on_disk(p));
  return out;
}

}  // namespace

bool FolderAttributes::time_machine(const fs::path& folder) {
  // The first answer is kept whatever folder is passed later, so each folder needs a view of its
  // own.
  if (!read) read = xattr::sys::read_marked(folder);
  return read->time_machine;
}

Excludes::Excludes(fs::path home, const std::vector<fs::path>& excluded, const std::vector<fs::path>& included,
                   const std::vector<fs::path>& own, const std::vector<std::string>& rules_off,
                   uint64_t size_limit)
    : home_(std::move(home)), excluded_(excluded), own_(own), included_(included), size_limit_(size_limit) {
  // Going through `turn_off` drops safety reasons silently, so settings that name one have no
  // effect on it.
  for (const std::string& r : rules_off) turn_off(r);
}

Excludes Excludes::from_settings(const fs::path& home, const std::vector<fs::path>& excluded,
                                 const std::vector<fs::path>& included, const std::optional<fs::path>& local_store,
                                 const std::vector<std::string>& rules_off) {
  std::vector<fs::path> own{home / names::kStateFolder, home / names::kKeeperFolder};
  if (local_store) own.push_back(*local_store);
  return Excludes(home, spelled_on_disk(excluded), spelled_on_disk(included), own, rules_off);
}

Excludes Excludes::clone() const {
  // The sets are copied below as they stand, without spelling or filtering them again. The
  // constructor gives the copy its own index cache and a full virtual-environment budget, so the
  // two share no changing state.
  Excludes copy(home_, {}, {}, {}, {}, size_limit_);
  copy.excluded_ = excluded_;
  copy.own_ = own_;
  copy.included_ = included_;
  copy.kept_ = kept_;
  copy.rules_off_ = rules_off_;
  return copy;
}

void Excludes::turn_off(std::string_view reason) {
  if (!is_safety(reason)) rules_off_.emplace(reason);
}

bool Excludes::is_off(std::string_view reason) const { return rules_off_.contains(reason); }

std::optional<std::string> Excludes::check_file(const fs::path& path, uint64_t size, uint32_t flags) const {
  // The program's own places come before the included set, so including one cannot bring it into
  // the backup. An included file in turn passes every test below, the size limit among them.
  if (own_.contains(path)) return std::string(kOwnFiles);
  if (included_.contains(path)) return std::nullopt;
  if (excluded_.contains(path)) return std::string(kYouExcluded);
  std::string p = plain(path.native());
  std::optional<std::string_view> name = ordinary_name(p);
  if (name && utf8::valid(*name) && std::ranges::find(kSystemFileNames, *name) != kSystemFileNames.end()) {
    return std::string(kSystemFile);
  }
  if (name && restore::is_leftover_name(*name)) return std::string(kLeftByRestore);
  if (flags & kDatalessFlag) return std::string(kInTheCloud);
  // A limit of 0 means no limit. The limit itself still passes: at the default, a file of exactly
  // 100,000,000,000 bytes is kept and one byte more is skipped.
  if (size_limit_ != 0 && size > size_limit_) return std::string(kTooLarge);
  return std::nullopt;
}

std::optional<std::string> Excludes::check_dir(const fs::path& path, const Names& sibling_names) const {
  // Passed as a function so that the attribute is read from disk only when no earlier rule has
  // settled the answer.
  return judge_dir(path, sibling_names, [&] { return xattr::sys::time_machine_excluded(path); });
}

std::optional<std::string> Excludes::check_dir_with(const fs::path& path, const Names& sibling_names,
                                                    FolderAttributes& view) const {
  return judge_dir(path, sibling_names, [&] { return view.time_machine(path); });
}

template <class TimeMachine>
std::optional<std::string> Excludes::judge_dir(const fs::path& path, const Names& sibling_names,
                                               TimeMachine&& time_machine) const {
  if (own_.contains(path)) return std::string(kOwnFiles);
  if (included_.contains(path)) return std::nullopt;
  if (excluded_.contains(path)) return std::string(kYouExcluded);
  std::string p = plain(path.native());
  if (p == kSystemVolumes) return std::string(kSameFilesAgain);
  std::optional<std::string_view> name = ordinary_name(p);
  // A ".git" folder is kept from here on, whatever the rules below would say. So is a name that
  // isn't valid UTF-8, which the name rules could not compare.
  if (!name || !utf8::valid(*name) || *name == ".git") return std::nullopt;
  bool wanted = is_wanted(path);
  // This runs even for a wanted folder, because a safety reason still applies beneath an included
  // path; `filter_by_name` drops the other reasons then.
  if (auto r = filter_by_name(path, by_name(path, *name, sibling_names, home_), wanted)) return r;
  if (wanted) return std::nullopt;
  if (std::optional<std::string> rel = relative_to(p, home_.native())) {
    std::optional<std::string_view> r = in_home(*rel);
    // A rule that is turned off doesn't end the search: the folder goes on to the marks and the
    // Time Machine test.
    if (r && !is_off(*r)) return std::string(*r);
  }
  if (auto r = by_marks(path, *name)) return r;
  // `is_off` comes first to save the attribute read. A tagged folder with own work was already
  // spared by `by_marks`, and the attribute must not skip it after all.
  if (!is_off(kTimeMachineExcluded) && time_machine() && !has_git(path) &&
      !(cachedir_tag(path) && has_own_work(path))) {
    return std::string(kTimeMachineExcluded);
  }
  return std::nullopt;
}

std::optional<std::string> Excludes::filter_by_name(const fs::path& path, std::optional<std::string> r,
                                                    bool wanted) const {
  if (!r) return std::nullopt;
  // Safety reasons return before any guard, so neither tracked files nor an included parent can
  // hold them back.
  if (is_safety(*r)) return r;
  // Tracked work protects a folder only from rules by name: a person's
  // choices, places under the home folder and marks are meant as they stand.
  if (is_off(*r) || wanted || has_git(path) || holds_tracked_files(path)) return std::nullopt;
  return r;
}

std::optional<std::string> Excludes::by_marks(const fs::path& path, std::string_view name) const {
  auto tracked = [this](const fs::path& p) { return holds_tracked_files(p); };
  if (!is_off(kVirtualEnvironment) &&
      (only_a_venv(path, *venv_budget_) || venv_packages(path, name)) && !is_git_work(path, tracked)) {
    return std::string(kVirtualEnvironment);
  }
  // A folder with a pyvenv.cfg is left to the rule above. Otherwise an environment that rule
  // spared, or one kept by turning it off, would be skipped here for its cache tag.
  if (!is_off(kCacheTagged) && cachedir_tag(path) && !has_status(path / "pyvenv.cfg") &&
      !has_own_work(path) && !is_git_work(path, tracked)) {
    return std::string(kCacheTagged);
  }
  return std::nullopt;
}

std::optional<std::string> Excludes::check_attrs(const fs::path& path,
                                                 const xattr::sys::Attributes& attributes) const {
  if (is_off(kTimeMachineExcluded) || included_.contains_or_above(path)) return std::nullopt;
  // Works on attributes the caller has already read, and the name's presence is enough; its value
  // isn't looked at.
  bool marked = std::ranges::any_of(attributes, [](const xattr::sys::Attribute& a) { return a.first == xattr::sys::kTimeMachine; });
  return marked ? std::optional<std::string>(kTimeMachineExcluded) : std::nullopt;
}

bool Excludes::time_machine_has(const fs::path& path) const {
  if (is_off(kTimeMachineExcluded) || included_.contains_or_above(path)) return false;
  return xattr::sys::time_machine_excluded(path);
}

// Kept paths count here and in `holds_included`, but `judge_dir` does not ask about them: it can
// still give a reason for a kept folder, so a caller has to check both.
bool Excludes::is_included(const fs::path& path) const { return included_.contains(path) || kept_.contains(path); }

bool Excludes::is_wanted(const fs::path& path) const { return included_.contains_or_above(path); }

bool Excludes::may_hold_repos(const fs::path& path, std::string_view reason) const {
  // Answers no for safety reasons, the person's own exclusions and known places under the home
  // folder. What remains is folders skipped by name or by a mark, where a repository may lie
  // inside.
  if (is_safety(reason) || reason == kYouExcluded) return false;
  std::optional<std::string> rel = relative_to(path.native(), home_.native());
  return !(rel && in_home(*rel));
}

bool Excludes::holds_tracked_files(const fs::path& path) const { return indexes_->holds_tracked_files(path); }

}  // namespace ferrolune::excludes
