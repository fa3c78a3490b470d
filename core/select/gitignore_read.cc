#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/lines.h"
#include "core/select/gitignore.h"
#include "platform/fd.h"
#include "platform/read_file.h"

namespace ferrolune::excludes {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Opens `file` without following a final symbolic link and without
// blocking (a named pipe would wait for a writer); none for a link or for
// anything but a regular file. Absence is the not-found error.
Result<std::optional<platform::Fd>> open_regular(const fs::path& file, struct stat& st) {
  platform::Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) {
    if (errno == ELOOP) return std::nullopt;
    return fail_errno("open", file);
  }
  if (::fstat(fd.get(), &st) != 0) return fail_errno("fstat", file);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return std::optional<platform::Fd>(std::move(fd));
}

// At most `limit` bytes of an open file; a file over the limit, by its
// status or by what a read finds (it grew), fails.
Result<std::string> read_bounded(const fs::path& file, const platform::Fd& fd, uint64_t size,
                                 uint64_t limit) {
  auto over = [&] { return fail("{} is over {} bytes", file.string(), limit); };
  if (size > limit) return over();
  Bytes bytes = FL_TRY(platform::read_to_end(fd.get(), limit, file));
  if (bytes.size() > limit) return over();
  return std::string(as_text(bytes));
}

}  // namespace

std::vector<std::string_view> gitignore_lines(std::string_view content) {
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  std::vector<std::string_view> lines = lines::split(content);
  for (std::string_view& line : lines) {
    while (line.ends_with(' ')) line.remove_suffix(1);
  }
  return lines;
}

Result<std::optional<std::string>> read_gitignore(const fs::path& folder) {
  const fs::path file = folder / ".gitignore";
  struct stat st {};
  auto opened = open_regular(file, st);
  if (!opened) {
    if (os_code(opened.error()) == ENOENT) return std::nullopt;
    return fail(opened.error());
  }
  if (!*opened) return std::nullopt;
  std::string content =
      FL_TRY(read_bounded(file, **opened, static_cast<uint64_t>(st.st_size), kGitignoreLimit));
  for (std::string_view line : gitignore_lines(content)) {
    if (line.size() > kGitignoreLineLimit && !line.starts_with('#')) {
      return fail("a line longer than any path");
    }
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace ferrolune::excludes
