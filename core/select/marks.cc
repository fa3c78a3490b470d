/*
 * Lists folders and reads small files through system calls, and answers from these what a folder
 * is. A read goes through open_regular and then read_bounded on the same descriptor, so the type
 * and size tested belong to the file that is read. The folder tests build on this: has_own_work
 * combines list_entries with the name patterns, while cachedir_tag and git_dir_of look at one
 * known name.
 */
#include "core/select/marks.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/select/by_name.h"
#include "platform/read_file.h"

namespace ferrolune::excludes {
namespace fs = std::filesystem;

namespace {

Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISDIR(mode)) return Kind::Folder;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

Kind kind_of(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return Kind::File;
    case DT_DIR: return Kind::Folder;
    case DT_LNK: return Kind::Link;
    // Some file systems don't report a type in the listing, so the entry itself is asked below.
    case DT_UNKNOWN: break;
    default: return Kind::Other;
  }
  struct stat st {};
  // An entry may vanish between listing and asking. It stays in the list as Unknown and the
  // listing goes on.
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Unknown;
  return kind_of_mode(st.st_mode);
}

bool starts_with_readme(std::string_view name) {
  constexpr std::string_view kReadme = "readme";
  if (name.size() < kReadme.size()) return false;
  for (size_t i = 0; i < kReadme.size(); ++i) {
    if (ascii::lower(name[i]) != kReadme[i]) return false;
  }
  return true;
}

bool matches_any(std::string_view name, std::span<const std::string_view> patterns) {
  return std::ranges::any_of(patterns, [&](std::string_view p) { return name_matches(name, p); });
}

Error too_large(const fs::path& path, uint64_t limit) {
  return Error::format("{} is over {} bytes", utf8::lossy(path.native()), limit)
      .caused_by(Error::os(EFBIG, "read", path));
}

}  // namespace

Result<std::vector<Entry>> list_entries(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return fail(Error::os(errno, "opendir", folder));
  std::vector<Entry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared on each round because kind_of may have set it.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry && errno != 0) return fail(Error::os(errno, "readdir", folder));
    if (!entry) return entries;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The name is copied because the next readdir may overwrite the entry it points into.
    entries.push_back(Entry{std::string(name), kind_of(::dirfd(dir.get()), *entry)});
  }
}

Result<std::optional<OpenFile>> open_regular(const fs::path& path) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // With O_NOFOLLOW, a symbolic link as the last component fails with ELOOP. That counts as no
    // file, not as an error.
    if (errno == ELOOP) return std::optional<OpenFile>();
    return fail_errno("open", path);
  }
  OpenFile file{platform::Fd(fd), {}};
  // The status comes from the open descriptor, not the path, so replacing the file in between
  // can't make the test and the read disagree.
  if (::fstat(fd, &file.status) != 0) return fail_errno("fstat", path);
  if (!S_ISREG(file.status.st_mode)) return std::optional<OpenFile>();
  return std::optional<OpenFile>(std::move(file));
}

Result<Bytes> read_bounded(const fs::path& path, platform::Fd file, uint64_t size, uint64_t limit) {
  // The limit itself is allowed: with 65,536, a file of that size passes and one of 65,537 is
  // refused here unread.
  if (size > limit) return fail(too_large(path, limit));
  // read_to_end stops after limit + 1 bytes, so a file that grew past the
  // limit since its status was taken is caught without reading it all.
  Bytes bytes = FL_TRY(platform::read_to_end(file.get(), limit, path));
  file.close();
  if (bytes.size() > limit) return fail(too_large(path, limit));
  return bytes;
}

Result<std::optional<Bytes>> read_regular(const fs::path& path, uint64_t limit) {
  std::optional<OpenFile> file = FL_TRY(open_regular(path));
  if (!file) return std::optional<Bytes>();
  uint64_t size = static_cast<uint64_t>(file->status.st_size);
  return std::optional<Bytes>(FL_TRY(read_bounded(path, std::move(file->fd), size, limit)));
}

std::optional<std::string> read_small_text(const fs::path& path) {
  auto bytes = read_regular(path, kSmallFileLimit);
  // The first test catches a failed read, the second a link or something other than a regular
  // file.
  if (!bytes || !*bytes) return std::nullopt;
  std::string text((*bytes)->begin(), (*bytes)->end());
  if (!utf8::valid(text)) return std::nullopt;
  return text;
}

bool cachedir_tag(const fs::path& folder) {
  auto bytes = read_regular(folder / "CACHEDIR.TAG", kSmallFileLimit);
  // The length test keeps the comparison below from running past a short file. Whatever follows
  // the signature is ignored.
  if (!bytes || !*bytes || (*bytes)->size() < kCacheTagSignature.size()) return false;
  return std::equal(kCacheTagSignature.begin(), kCacheTagSignature.end(), (*bytes)->begin());
}

// Only the first "*" is a wildcard, and it may stand for nothing, so ".env.*" matches ".env." too.
// The length test stops head and tail from sharing characters: "ab*ba" doesn't match "aba".
bool name_matches(std::string_view name, std::string_view pattern) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return name == pattern;
  std::string_view head = pattern.substr(0, star);
  std::string_view tail = pattern.substr(star + 1);
  return name.size() >= head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

bool is_project_file(std::string_view name) {
  if (!utf8::valid(name)) return false;
  bool project_output = std::ranges::any_of(
      kProjectOutputs, [&](const ProjectOutput& row) { return name_matches(name, row.project_file); });
  return starts_with_readme(name) || project_output || matches_any(name, kBuildToolProjectFiles) ||
         matches_any(name, kOwnWorkNames);
}

// A cache mark on a folder is trusted only when nothing in it, or one level
// down, looks like a person's work.
bool has_own_work(const fs::path& folder) {
  auto entries = list_entries(folder);
  if (!entries) return true;
  std::vector<fs::path> subfolders;
  for (const Entry& e : *entries) {
    // At the top level a single regular file off the harmless list is enough, and so is one whose
    // name is not UTF-8.
    if (e.kind == Kind::File &&
        (!utf8::valid(e.name) || std::ranges::find(kHarmlessNames, e.name) == kHarmlessNames.end())) {
      return true;
    }
    // This applies to every kind of entry, so a folder or link named "README" counts as well.
    if (is_project_file(e.name)) return true;
    if (e.kind == Kind::Folder) subfolders.push_back(folder / e.name);
  }
  // Sorting before the cut means the same subfolders are looked into whatever order the listing
  // gives.
  std::ranges::sort(subfolders);
  if (subfolders.size() > kSubfolderLooks) subfolders.resize(kSubfolderLooks);
  for (const fs::path& sub : subfolders) {
    auto inner = list_entries(sub);
    if (!inner) continue;
    // One level down, ordinary files don't count, only names that mark a project.
    if (std::ranges::any_of(*inner, [](const Entry& e) { return is_project_file(e.name); })) return true;
  }
  return false;
}

bool has_git(const fs::path& folder) {
  struct stat st {};
  // Any kind of ".git" will do, since linked working trees and submodules have a file there
  // instead of a folder.
  return ::stat((folder / ".git").c_str(), &st) == 0;
}

bool is_git_work(const fs::path& folder, const std::function<bool(const fs::path&)>& holds_tracked_files) {
  return has_git(folder) || holds_tracked_files(folder);
}

std::optional<fs::path> git_dir_of(const fs::path& work_tree) {
  fs::path dot_git = work_tree / ".git";
  struct stat st {};
  if (::stat(dot_git.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dot_git;
  // Otherwise ".git" should be a small text file that points to the real folder. A link to such a
  // file gives nothing, because read_small_text doesn't follow it.
  std::optional<std::string> text = read_small_text(dot_git);
  if (!text || !text->starts_with("gitdir:")) return std::nullopt;
  // Skips the seven bytes of "gitdir:" and trims the space and line end around the path. In
  // /w/sub, "gitdir: ../.git/modules/sub" gives /w/sub/../.git/modules/sub, neither normalised nor
  // checked to exist.
  std::string_view rest = unicode::trim_white_space(std::string_view(*text).substr(7));
  if (rest.empty()) return std::nullopt;
  // An absolute path replaces the working tree when joined.
  return work_tree / fs::path(std::string(rest));
}

}  // namespace ferrolune::excludes
