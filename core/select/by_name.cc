/*
 * Judges a folder by its name and a few looks at the disk around it, and answers why it can be
 * skipped, or nothing. `by_name` tries the rules in order and returns at the first match; a rule
 * that fails lets the later ones try. Distinctive names are enough alone, while common ones need
 * proof: a project file among the parent's names, a marker inside, or the project ignoring the
 * folder.
 */
#include "core/select/by_name.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "core/select/gitignore.h"

namespace ferrolune::excludes {
namespace fs = std::filesystem;

namespace {

// Following links: a marker reached through one still marks the folder.
bool has_entry(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}
bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <size_t N>
std::optional<std::string_view> reason_in(const std::array<NamedReason, N>& table, std::string_view name) {
  for (const NamedReason& row : table) {
    if (row.name == name) return row.reason;
  }
  return std::nullopt;
}

// For "/a/.wrangler/tmp" this is ".wrangler". The path must not end in a slash, as the folder's
// own name would come back instead.
std::string parent_name(const fs::path& path) { return path.parent_path().filename().native(); }

bool markers_present(const fs::path& folder, const ProjectOutput& row) {
  bool any_marker = false;
  for (std::string_view marker : row.markers) {
    // Unused marker slots are empty. Joining one to the folder would name the folder itself, which
    // exists, so the test would pass without a real marker.
    if (marker.empty()) continue;
    any_marker = true;
    if (has_entry(folder / marker)) return true;
  }
  return !any_marker;
}

bool xcode_derived_data(const fs::path& folder) {
  if (is_xcode_build_folder(folder) || is_xcode_packages_folder(folder)) return true;
  // The folder may also be a parent of per-project folders, so its direct entries get the same
  // test, and one match is enough.
  auto entries = list_entries(folder);
  if (!entries) return false;
  return std::ranges::any_of(*entries, [&](const Entry& e) {
    fs::path inner = folder / e.name;
    return is_xcode_build_folder(inner) || is_xcode_packages_folder(inner);
  });
}

std::optional<std::string> project_output(const fs::path& path, std::string_view name, const Names& parent) {
  for (const ProjectOutput& row : kProjectOutputs) {
    // A name can have several rows: "target" beside pom.xml fails the Cargo.toml row and goes on
    // to the next. The marker test comes last because it is the one that touches the disk.
    if (row.name == name && has_sibling(parent, row.project_file) && markers_present(path, row)) {
      return std::string(row.description) + ", beside its project file";
    }
  }
  return std::nullopt;
}

bool is_build_output(const fs::path& path, std::string_view name, const Names& parent, const fs::path& home) {
  if (std::ranges::find(kBuildOutputNames, name) == kBuildOutputNames.end()) return false;
  bool beside_project = std::ranges::any_of(
      kBuildToolProjectFiles, [&](std::string_view file) { return has_sibling(parent, file); });
  // Names like "build" are too common to trust, so all three conditions must hold. The search for
  // experiments lists several folders and therefore runs last.
  return beside_project && ignored_by_project(path, home) && !holds_experiments_or_env(path);
}

std::optional<std::string> vendor_rule(const fs::path& path, const Names& parent, const fs::path& home) {
  if (parent.contains("composer.lock") && has_entry(path / "composer/installed.json") &&
      ignored_by_project(path, home)) {
    return "PHP dependencies, beside their project file";
  }
  if (parent.contains("go.mod") && has_entry(path / "modules.txt")) {
    return "Go dependencies, beside their project file";
  }
  return std::nullopt;
}

}  // namespace

bool has_sibling(const Names& parent_names, std::string_view project_file) {
  if (project_file.find('*') == std::string_view::npos) {
    // A plain name costs one hash lookup; a pattern such as "*.tf" has to walk the parent's names.
    return parent_names.contains(std::string(project_file));
  }
  return std::ranges::any_of(parent_names, [&](const std::string& name) {
    return utf8::valid(name) && name_matches(name, project_file);
  });
}

bool is_xcode_build_folder(const fs::path& folder) {
  return is_folder(folder / "Build") && is_regular(folder / "info.plist");
}

bool is_xcode_packages_folder(const fs::path& folder) {
  return is_regular(folder / "SourcePackages/workspace-state.json") ||
         is_folder(folder / "SourcePackages/checkouts");
}

bool has_gemfile_lock(const fs::path& folder) {
  struct stat st {};
  // `lstat` does not follow links, so a Gemfile.lock that is a link counts even if its target is
  // gone.
  return ::lstat((folder / "Gemfile.lock").c_str(), &st) == 0;
}

bool is_experiment_folder(const Entry& entry) {
  return entry.kind == Kind::Folder &&
         std::ranges::find(kExperimentFolders, entry.name) != kExperimentFolders.end();
}

bool holds_experiments_or_env(const fs::path& folder) {
  auto entries = list_entries(folder);
  // A folder that no longer exists holds nothing; any other failure answers yes, which keeps the
  // folder in the backup.
  if (!entries) return os_code(entries.error()) != ENOENT;
  std::vector<fs::path> subfolders;
  for (const Entry& e : *entries) {
    if (is_experiment_folder(e)) return true;
    if (e.name == ".env" || e.name.starts_with(".env.")) return true;
    if (e.kind == Kind::Folder) subfolders.push_back(folder / e.name);
  }
  // Directory order is not fixed, so sorting comes before the cut; otherwise the subfolders looked
  // at, and with them the answer, could change between runs.
  std::ranges::sort(subfolders);
  if (subfolders.size() > kSubfolderLooks) subfolders.resize(kSubfolderLooks);
  for (const fs::path& sub : subfolders) {
    auto inner = list_entries(sub);
    if (inner && std::ranges::any_of(*inner, is_experiment_folder)) return true;
  }
  return false;
}

std::optional<std::string> by_name(const fs::path& path, std::string_view name, const Names& parent_names,
                                   const fs::path& home) {
  if (auto r = reason_in(kAlwaysSkipped, name)) return std::string(*r);
  if (name == "DerivedData" && xcode_derived_data(path)) return "Xcode build output";
  if (auto r = reason_in(kAppCaches, name)) {
    // The search text ends in a slash, so the folder must lie somewhere below Application Support.
    // The lossy copy lets a path with invalid bytes be searched as well.
    if (utf8::lossy(path.native()).find("/Library/Application Support/") != std::string::npos) {
      return std::string(*r);
    }
  }
  if (std::ranges::find(kWranglerCaches, name) != kWranglerCaches.end() && parent_name(path) == ".wrangler") {
    return "Wrangler cache";
  }
  if (name.ends_with(".xcresult")) return "Xcode test results";
  if (auto r = project_output(path, name, parent_names)) return r;
  if (is_build_output(path, name, parent_names, home)) return "build output, ignored by its project";
  if (name == "vendor") {
    if (auto r = vendor_rule(path, parent_names, home)) return r;
  }
  if (name == "coverage" && parent_names.contains("package.json") && ignored_by_project(path, home)) {
    return "coverage output, ignored by its project";
  }
  // For "/app/vendor/bundle" the lock file is looked up in "/app", two levels up; `parent_names`
  // holds the entries of "vendor" and cannot answer this.
  if (name == "bundle" && parent_name(path) == "vendor" && has_gemfile_lock(path.parent_path().parent_path())) {
    return "Ruby gems, beside their project file";
  }
  return std::nullopt;
}

}  // namespace ferrolune::excludes
