// Home-folder rules: places inside the home folder known by their position
// (app caches and logs, developer tool output, package stores, toolchains,
// downloaded models, editor caches), and whether a path lies where tools keep
// their own things rather than among a person's files.
//
// `in_home` matches exact places only: a folder above or below one has no
// rule here. Its tables are program constants that the rules' fingerprint
// renders in the order given. `in_a_tools_place` looks the home folder up in
// the password database at each call (an overload takes it, for callers
// that hold it already).
//
// No state; thread-safe.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ferrolune::excludes {

struct PlaceReason {
  std::string_view path;  // relative to the home folder
  std::string_view reason;
};

inline constexpr std::array<PlaceReason, 36> kHomePlaces{{
    {"Library/Caches", "app caches"},
    {"Library/Logs", "app logs"},
    {"Library/Developer/Xcode/DerivedData", "Xcode build output"},
    {"Library/Developer/Xcode/iOS DeviceSupport", "Xcode device symbols"},
    {"Library/Developer/CoreSimulator", "iOS simulators"},
    {"Library/Developer/XCPGDevices", "Xcode playground devices"},
    {"Library/Containers/com.docker.docker", "Docker disk image"},
    {"Library/pnpm", "pnpm store"},
    {".Trash", "trash"},
    {".local/share/Trash", "trash"},  // the desktop's trash on Linux
    {".cache", "tool caches"},
    {".npm", "npm cache"},
    {".yarn", "Yarn cache"},
    {".pnpm-store", "pnpm package store"},
    {".nvm", "Node versions"},
    {".pyenv", "Python versions"},
    {".rbenv", "Ruby versions"},
    {".asdf", "tool versions"},
    {".rustup", "Rust toolchains"},
    {".cargo/registry", "Rust packages"},
    {".cargo/git", "Rust packages"},
    {".bun/install/cache", "Bun cache"},
    {".ollama/models", "AI models, downloadable again"},
    {".lmstudio/models", "AI models, downloadable again"},
    {".m2/repository", "Maven packages"},
    {".gradle/caches", "Gradle cache"},
    {".conda/pkgs", "Conda packages"},
    {"go/pkg/mod", "Go modules"},
    {".keras", "Keras models, downloadable again"},
    {"miniconda3/pkgs", "Conda packages"},
    {"anaconda3/pkgs", "Conda packages"},
    {".cocoapods/repos", "CocoaPods index"},
    {".local/share/pnpm", "pnpm store"},
    {".local/share/uv", "Python versions"},
    {"Library/Application Support/Claude/vm_bundles", "agent VM image, downloadable again"},
    {"Library/Application Support/Claude/claude-code-vm", "agent VM image, downloadable again"},
}};

inline constexpr std::array<std::string_view, 3> kEditorApps{"Cursor", "Code", "Claude"};

inline constexpr std::array<std::string_view, 12> kEditorCaches{
    "Cache",           "CachedConfigurations", "CachedExtensionVSIXs", "CachedProfilesData",
    "Crashpad",        "DawnGraphiteCache",    "DawnWebGPUCache",      "GPUPersistentCache",
    "GraphiteDawnCache", "VideoDecodeStats",   "blob_storage",         "logs",
};

// The folders under the home folder where editor apps keep their caches: the
// app support folder and, where the same editors keep them on Linux, .config.
inline constexpr std::array<std::string_view, 2> kEditorHomes{"Library/Application Support", ".config"};

inline constexpr std::string_view kEditorCache = "editor cache";

// `rel` is the folder's path relative to the home folder.
std::optional<std::string_view> in_home(std::string_view rel);

bool in_a_tools_place(const std::filesystem::path& path);
bool in_a_tools_place(const std::filesystem::path& path, const std::optional<std::filesystem::path>& home);

}  // namespace ferrolune::excludes
