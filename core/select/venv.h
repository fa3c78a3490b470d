// Python virtual environments: is a folder nothing but one?
//
// An environment can be made again from its project, so it need not be
// backed up; but a folder that looks like one may hold a person's work. The
// test is strict: every file must be one that the environment tool wrote
// (activation scripts no later than 16 s after pyvenv.cfg) or that an
// installed package lists in its RECORD, with the size it lists. Any failure
// to read what proves it answers false, so the folder is backed up; absent
// optional parts pass.
//
// Reading RECORD files is bounded: none over 16 MiB, at most 64 MiB of them
// per environment, at most `venv_budget` bytes over all checks that share it
// (taken with a compare-and-swap loop, so the sum taken never exceeds what
// it held), at most 65,536 entries, each file read once even when reachable
// twice (lib64 or a hard link). Running past a limit empties the map, so
// only tool-made files pass.
//
// No shared state except the caller's `venv_budget`; thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/select/marks.h"

namespace ferrolune::excludes {

// The only entries allowed directly in an environment's folder.
inline constexpr std::array<std::string_view, 11> kVenvNames{
    "pyvenv.cfg", "bin", "lib", "lib64", "include", "share", "etc", ".gitignore", ".lock",
    "CACHEDIR.TAG", ".DS_Store",
};
// Those of them that only a plain file may stand for.
inline constexpr std::array<std::string_view, 3> kVenvFileNames{"pyvenv.cfg", "CACHEDIR.TAG", ".DS_Store"};

// The scripts an environment tool writes into bin.
inline constexpr std::array<std::string_view, 14> kActivationScripts{
    "activate",     "activate.bat", "activate.csh",     "activate.fish",  "activate.nu",
    "activate.ps1", "Activate.ps1", "activate_this.py", "deactivate.bat", "deactivate.nu",
    "activate.xsh", "deactivate.csh", "pydoc",          "pydoc.bat",
};

inline constexpr uint64_t kVenvBudget = uint64_t{1} << 32;
inline constexpr uint64_t kRecordLimit = 0x1000000;
inline constexpr uint64_t kRecordsPerVenv = 0x4000000;
inline constexpr size_t kInstalledLimit = 65'536;
// An activation script modified less than this long after pyvenv.cfg is the
// tool's own.
inline constexpr int64_t kToolWriteSeconds = 16;

// Path relative to the environment's folder (as written after "../../../"
// in a RECORD line) to the size listed, when one is.
using InstalledFiles = std::unordered_map<std::string, std::optional<uint64_t>>;

bool only_a_venv(const std::filesystem::path& folder, std::atomic<uint64_t>& venv_budget);
bool venv_packages(const std::filesystem::path& folder, std::string_view name);

// "X.Y" from the version or version_info line of pyvenv.cfg.
std::optional<std::string> python_version(std::string_view cfg);
bool is_python_folder(const Entry& entry, const std::optional<std::string>& version);
bool venv_python_folder(const std::filesystem::path& path, std::span<const std::string_view> allowed);
bool holds_only_packages(const std::filesystem::path& folder);
bool lib_holds_only_python(const std::filesystem::path& folder, const std::optional<std::string>& version);
bool is_empty_or_absent(const std::filesystem::path& file);
bool installed_by_package(const std::filesystem::path& environment, const std::filesystem::path& entry,
                          const InstalledFiles& installed);
bool all_installed(const std::filesystem::path& environment, const std::filesystem::path& folder,
                   const InstalledFiles& installed);

// Adds the "../../../" lines of one RECORD's content to `installed`; false
// once the map holds more than kInstalledLimit entries (the caller gives up).
bool add_record(std::string_view content, InstalledFiles& installed);

}  // namespace ferrolune::excludes
