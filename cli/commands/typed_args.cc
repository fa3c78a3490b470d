#include "cli/commands/typed_args.h"

namespace ferrolune::main {

std::filesystem::path from_here(const std::filesystem::path& typed) {
  if (typed.empty() || typed.is_absolute()) return typed;
  std::error_code gone;  // a working folder that was deleted has no path
  std::filesystem::path absolute = std::filesystem::absolute(typed, gone);
  if (gone) return typed;
  std::filesystem::path normal = absolute.lexically_normal();
  // "Documents/" and "." name a folder the backup holds without a slash.
  if (!normal.has_filename() && normal.has_relative_path()) return normal.parent_path();
  return normal;
}

records::PointKeys point_keys(const std::optional<restore::At>& at) {
  if (!at) return {};
  return records::PointKeys{at->seq, at->prefix};
}

}  // namespace ferrolune::main
