#include <cerrno>

#include "base/lines.h"
#include "core/select/gitignore.h"
#include "core/select/marks.h"

namespace ferrolune::excludes {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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
  auto bytes = read_regular(file, kGitignoreLimit);
  if (!bytes) {
    if (os_code(bytes.error()) == ENOENT) return std::nullopt;
    return fail(bytes.error());
  }
  if (!*bytes) return std::nullopt;
  std::string content(as_text(**bytes));
  for (std::string_view line : gitignore_lines(content)) {
    if (line.size() > kGitignoreLineLimit && !line.starts_with('#')) {
      return fail("a line longer than any path");
    }
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace ferrolune::excludes
