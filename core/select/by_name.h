// Folder rules by name: which folders are caches, build output or
// downloaded dependencies, judged by the folder's name, the project files
// beside it and, for build output, the project's own .gitignore files.
//
// `by_name` answers a reason text or no opinion; it never forces a folder
// in. Every doubt (a file that cannot be read, a .gitignore beyond reach, a
// build folder holding a run's results or secrets) ends in no opinion, so
// the folder stays in the backup. Every question is bounded: the experiment
// search lists the folder and at most kSubfolderLooks subfolders, the Xcode
// test lists one folder, project files are looked up in the parent's names.
//
// The tables are program constants; the rules' fingerprint renders them in
// the order given, so a change to one reads as a change of rules.
//
// No state between calls; thread-safe.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/select/marks.h"

namespace ferrolune::excludes {

// The byte names of the entries of a folder's parent.
using Names = std::unordered_set<std::string>;

struct NamedReason {
  std::string_view name;
  std::string_view reason;
};

inline constexpr std::array<NamedReason, 21> kAlwaysSkipped{{
    {"bower_components", "JavaScript dependencies"},
    {".pnpm-store", "pnpm package store"},
    {".vite", "Vite cache"},
    {".astro", "Astro build output"},
    {".vercel", "Vercel build output"},
    {".angular", "Angular cache"},
    {"__pycache__", "Python bytecode"},
    {".mypy_cache", "mypy cache"},
    {".pytest_cache", "pytest cache"},
    {".ruff_cache", "ruff cache"},
    {".ipynb_checkpoints", "notebook checkpoints"},
    {".hypothesis", "Hypothesis test cache"},
    {".vagrant", "Vagrant machines"},
    {".direnv", "direnv cache"},
    {".nyc_output", "coverage output"},
    {".Spotlight-V100", "system index"},
    {".fseventsd", "system log"},
    {".TemporaryItems", "system temporary files"},
    {".DocumentRevisions-V100", "system file versions"},
    {".Trashes", "trash"},
    {"Backups.backupdb", "Time Machine's own backups"},
}};

// These count only inside an app's "/Library/Application Support/" folder.
inline constexpr std::array<NamedReason, 6> kAppCaches{{
    {"Code Cache", "app cache"},
    {"GPUCache", "app cache"},
    {"DawnCache", "app cache"},
    {"ShaderCache", "app cache"},
    {"CachedData", "app cache"},
    {"Service Worker", "browser cache"},
}};

inline constexpr std::array<std::string_view, 2> kWranglerCaches{"tmp", "cache"};

struct ProjectOutput {
  std::string_view name;
  std::string_view project_file;
  // When not empty, one of them must exist inside the folder.
  std::array<std::string_view, 3> markers;
  std::string_view description;
};

inline constexpr std::array<ProjectOutput, 26> kProjectOutputs{{
    {"node_modules", "package.json", {}, "JavaScript dependencies, npm install rebuilds them"},
    {".next", "package.json", {}, "Next.js build output"},
    {".nuxt", "package.json", {}, "Nuxt build output"},
    {".svelte-kit", "package.json", {}, "SvelteKit build output"},
    {".turbo", "package.json", {}, "Turborepo cache"},
    {".parcel-cache", "package.json", {}, "Parcel cache"},
    {".expo", "package.json", {}, "Expo cache"},
    {"target", "Cargo.toml", {"CACHEDIR.TAG", ".rustc_info.json"}, "build output"},
    {"target", "pom.xml", {"maven-status", "maven-archiver", "classes"}, "build output"},
    {"target", "build.sbt", {"streams"}, "build output"},
    {".build", "Package.swift", {}, "Swift build output"},
    {"Pods", "Podfile", {"Manifest.lock"}, "CocoaPods dependencies"},
    {"Carthage", "Cartfile", {}, "Carthage dependencies"},
    {".gradle", "build.gradle*", {}, "Gradle cache"},
    {".terraform", "*.tf", {}, "Terraform providers"},
    {".tox", "tox.ini", {}, "tox environments"},
    {".nox", "noxfile.py", {}, "nox environments"},
    {".dart_tool", "pubspec.yaml", {}, "Dart build tools"},
    {".stack-work", "stack.yaml", {}, "Haskell build output"},
    {"dist-newstyle", "cabal.project", {}, "Haskell build output"},
    {"zig-cache", "build.zig", {}, "Zig cache"},
    {"zig-out", "build.zig", {}, "Zig build output"},
    {".zig-cache", "build.zig", {}, "Zig cache"},
    {"_build", "mix.exs", {"dev", "test", "prod"}, "build output"},
    {"_build", "dune-project", {"log", ".db", "default"}, "build output"},
    {"deps", "mix.lock", {}, "Elixir dependencies"},
}};

inline constexpr std::array<std::string_view, 3> kBuildOutputNames{"dist", "build", "out"};

inline constexpr std::array<std::string_view, 10> kBuildToolProjectFiles{
    "package.json", "build.gradle*", "CMakeLists.txt", "pyproject.toml", "setup.py",
    "build.zig",    "pubspec.yaml",  "Package.swift",  "foundry.toml",   "*.xcodeproj",
};

inline constexpr std::array<std::string_view, 4> kExperimentFolders{
    "wandb", "mlruns", "lightning_logs", "checkpoints",
};

// The reason for the folder `path` (its last component `name`, UTF-8) with
// the parent's names; `home` is the rules' home folder.
std::optional<std::string> by_name(const std::filesystem::path& path, std::string_view name,
                                   const Names& parent_names, const std::filesystem::path& home);

// Whether a name among `parent_names` is `project_file`; a name with a `*`
// is a pattern, tried only against names that are valid UTF-8.
bool has_sibling(const Names& parent_names, std::string_view project_file);
// Whether build output holds a run's results or secrets (kept then).
bool holds_experiments_or_env(const std::filesystem::path& folder);
bool is_xcode_build_folder(const std::filesystem::path& folder);
bool is_xcode_packages_folder(const std::filesystem::path& folder);
bool has_gemfile_lock(const std::filesystem::path& folder);
bool is_experiment_folder(const Entry& entry);

}  // namespace ferrolune::excludes
