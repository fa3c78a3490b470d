#include "core/select/skips.h"

#include <sys/stat.h>

#include <algorithm>
#include <tuple>

#include "base/utf8.h"
#include "core/select/home_rules.h"
#include "core/select/marks.h"
#include "platform/qos.h"
#include "platform/user.h"

namespace ferrolune::excludes {
namespace fs = std::filesystem;

namespace {

bool is_mark_reason(std::string_view reason) {
  static constexpr std::array<std::string_view, 4> kMarks{
      "marked as a cache by CACHEDIR.TAG",
      "build output, ignored by its project",
      "excluded from Time Machine",
      "Python virtual environment",
  };
  return std::ranges::find(kMarks, reason) != kMarks.end();
}

SkipGroup& group_of(std::map<std::string, SkipGroup, std::less<>>& groups, std::string_view reason) {
  auto it = groups.find(reason);
  if (it == groups.end()) {
    it = groups.emplace(std::string(reason), SkipGroup{}).first;
    it->second.reason = std::string(reason);
  }
  return it->second;
}

struct Candidate {
  bool remote = false;
  uint64_t bytes = 0;
  fs::path path;
};

Result<Candidate> judge_repo(const fs::path& repo, control::Control& control, const Pace& pace) {
  struct stat st {};
  bool folder = ::stat(repo.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  std::string config = read_small_text(folder ? repo / "config" : repo).value_or("");
  std::vector<SizedPath> scratch;
  Measured m = FL_TRY(measure_folder(repo, PathSet(), control, scratch, nullptr, pace));
  return Candidate{config.find("[remote ") != std::string::npos, m.bytes, repo};
}

// Keeps the repositories that are hardest to get back: without a remote,
// then the smallest.
Result<void> keep_best_repos(Tally& tally, std::map<std::string, SkipGroup, std::less<>>& groups,
                             control::Control& control, const Pace& pace) {
  if (tally.repos.size() <= kReposKept) return {};
  std::vector<Candidate> candidates;
  candidates.reserve(tally.repos.size());
  for (const fs::path& r : tally.repos) candidates.push_back(FL_TRY(judge_repo(r, control, pace)));
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    return std::tie(a.remote, a.bytes, a.path) < std::tie(b.remote, b.bytes, b.path);
  });
  SkipGroup past;
  past.reason = std::string(kReposPastLimit);
  past.folders = candidates.size() - kReposKept;
  groups.insert_or_assign(past.reason, std::move(past));
  candidates.resize(kReposKept);
  tally.repos.clear();
  for (Candidate& c : candidates) tally.repos.push_back(std::move(c.path));
  return {};
}

}  // namespace

void SkipGroup::add(const SkipGroup& other) {
  folders += other.folders;
  files += other.files;
  bytes += other.bytes;
  std::optional<fs::path> home = platform::home_folder();
  for (const SizedPath& entry : other.largest) name_folder(entry.first, entry.second, home);
  for (const std::string& path : other.known) add_known(path);
  counted.insert(counted.end(), other.counted.begin(), other.counted.end());
}

void SkipGroup::name_folder(std::string name, uint64_t size) {
  name_folder(std::move(name), size, platform::home_folder());
}

void SkipGroup::name_folder(std::string name, uint64_t size, const std::optional<fs::path>& home) {
  largest.emplace_back(std::move(name), size);
  if (largest.size() < 2) return;
  struct Key {
    bool tools;
    uint64_t size;
    size_t at;
  };
  std::vector<Key> keys;
  keys.reserve(largest.size());
  for (size_t i = 0; i < largest.size(); ++i) {
    keys.push_back(Key{in_a_tools_place(fs::path(largest[i].first), home), largest[i].second, i});
  }
  std::ranges::stable_sort(keys, [&](const Key& a, const Key& b) {
    if (a.tools != b.tools) return !a.tools;
    if (a.size != b.size) return a.size > b.size;
    return largest[a.at].first < largest[b.at].first;
  });
  std::vector<SizedPath> sorted;
  for (size_t i = 0; i < keys.size() && i < kLargestKept; ++i) sorted.push_back(std::move(largest[keys[i].at]));
  largest = std::move(sorted);
}

void SkipGroup::add_known(std::string path) {
  if (known.size() >= kKnownKept) known.erase(known.begin(), known.begin() + (known.size() - kKnownKept + 1));
  known.push_back(std::move(path));
}

void Skips::add_file(uint64_t size, std::string_view reason) {
  SkipGroup& group = group_of(groups, reason);
  group.files += 1;
  group.bytes += size;
}

Result<Tally> Skips::tally(Skips skips, control::Control& control, const Pace& pace) {
  platform::take_utility_class();
  Tally tally;
  std::optional<fs::path> home = platform::home_folder();
  for (const SkippedFolder& skipped : skips.folders) {
    SkipGroup& group = group_of(skips.groups, skipped.reason);
    Measured m = FL_TRY(measure_folder(skipped.path, skips.passed_over, control, group.models,
                                       skipped.search_repos ? &tally.repos : nullptr, pace));
    group.folders += 1;
    group.files += m.files;
    group.bytes += m.bytes;
    std::ranges::stable_sort(group.models, [](const SizedPath& a, const SizedPath& b) { return a.second > b.second; });
    if (group.models.size() > kModelsKept) group.models.resize(kModelsKept);
    std::string text = utf8::lossy(skipped.path.native());
    group.counted.push_back(text);
    group.name_folder(text, m.bytes, home);
    if (is_mark_reason(skipped.reason)) {
      group.add_known(text);
      if (!in_a_tools_place(skipped.path, home)) {
        tally.marked_folders.push_back(MarkedFolder{text, skipped.reason, m.files, m.bytes});
      }
    }
  }
  for (const fs::path& g : skips.git_files) {
    if (std::optional<fs::path> repo = separate_git_dir(g)) tally.repos.push_back(std::move(*repo));
  }
  FL_TRY(keep_best_repos(tally, skips.groups, control, pace));
  for (auto& [reason, group] : skips.groups) tally.groups.push_back(std::move(group));
  std::ranges::stable_sort(tally.groups, [](const SkipGroup& a, const SkipGroup& b) { return a.bytes > b.bytes; });
  return tally;
}

}  // namespace ferrolune::excludes
