// Marks inside folders, and the one careful way to read a small file.
//
// Some folders say what they are by what lies inside them: a CACHEDIR.TAG, a
// ".git" entry, project files. The predicates here look inside a folder and
// never fail outward: a failure to look answers in the direction that keeps
// data in the backup (a folder that cannot be listed holds own work; a tag
// that cannot be read is no tag).
//
// Every small file that file selection reads goes through `open_regular`
// and `read_bounded`: the final component is never followed when it is a
// symbolic link, only a regular file is read (a named pipe neither blocks
// nor counts), and never more than the stated limit is read. A file larger
// than the limit fails with "{} is over {} bytes", whose cause is an
// operating-system error EFBIG.
//
// `list_entries` gives a folder's entries with their kinds as the listing
// reports them (links not followed); an entry whose kind cannot be learnt
// has kind Unknown, which callers treat like a link.
//
// No shared state; every function may run on many threads at once.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/fd.h"

namespace ferrolune::excludes {

inline constexpr uint64_t kSmallFileLimit = 65'536;
// Own-work searches look into at most this many subfolders.
inline constexpr size_t kSubfolderLooks = 64;

// Regular files with these names are not a person's work.
inline constexpr std::array<std::string_view, 5> kHarmlessNames{
    "CACHEDIR.TAG", ".gitignore", ".lock", ".DS_Store", ".rustc_info.json",
};

inline constexpr std::array<std::string_view, 9> kOwnWorkNames{
    ".env", ".env.*", "go.mod", "Gemfile", "composer.json", "composer.lock", "Makefile",
    "requirements.txt", "Pipfile",
};

inline constexpr std::string_view kCacheTagSignature = "Signature: 8a477f597d28d172789f06886806bc55";

enum class Kind { File, Folder, Link, Other, Unknown };

struct Entry {
  std::string name;
  Kind kind = Kind::Unknown;
};

// The entries of `folder` ("." and ".." left out), in listing order.
Result<std::vector<Entry>> list_entries(const std::filesystem::path& folder);

struct OpenFile {
  platform::Fd fd;
  struct stat status {};
};

// None for a symbolic link or anything but a regular file; an error for any
// other failure (absence is ENOENT).
Result<std::optional<OpenFile>> open_regular(const std::filesystem::path& path);
// Takes the file and closes it in every case.
Result<Bytes> read_bounded(const std::filesystem::path& path, platform::Fd file, uint64_t size,
                           uint64_t limit);
// open_regular then read_bounded: none for a link or a non-regular file.
Result<std::optional<Bytes>> read_regular(const std::filesystem::path& path, uint64_t limit);
// A regular file of at most kSmallFileLimit bytes that is valid UTF-8.
std::optional<std::string> read_small_text(const std::filesystem::path& path);

bool cachedir_tag(const std::filesystem::path& folder);
bool has_own_work(const std::filesystem::path& folder);
bool is_project_file(std::string_view name);
bool name_matches(std::string_view name, std::string_view pattern);
bool has_git(const std::filesystem::path& folder);
// `holds_tracked_files` answers whether an enclosing repository tracks
// files inside the folder; it is asked only when the folder has no ".git".
bool is_git_work(const std::filesystem::path& folder,
                 const std::function<bool(const std::filesystem::path&)>& holds_tracked_files);
std::optional<std::filesystem::path> git_dir_of(const std::filesystem::path& work_tree);

}  // namespace ferrolune::excludes
