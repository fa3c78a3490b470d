#include "core/select/spelling.h"

#include <sys/stat.h>

#include <optional>

#include "core/select/gitindex.h"
#include "platform/folders.h"

namespace ferrolune::excludes {
namespace fs = std::filesystem;

namespace {

// The stored spelling of `name` inside `folder`: itself when stored so, else
// the first listed name with the same key, else itself.
std::string stored_spelling(const fs::path& folder, const std::string& name) {
  auto names = platform::list_names(folder);
  if (!names) return name;
  for (const std::string& listed : *names) {
    if (listed == name) return name;
  }
  std::optional<std::string> key;
  for (const std::string& listed : *names) {
    if (!key) key = gitindex::same_name(name);
    if (gitindex::same_name(listed) == *key) return listed;
  }
  return name;
}

}  // namespace

// Whether the configured path exists is asked of the spelling found, not of
// the typed one: a file system that tells case and composition apart would
// refuse the typed spelling even where a folder differs from it only so.
fs::path on_disk(fs::path path) {
  fs::path built;
  for (const fs::path& part : path) {
    const std::string& name = part.native();
    if (name.empty()) continue;  // the trailing "" of a path that ends in "/"
    if (part.has_root_directory() || name == "." || name == "..") {
      built /= part;
      continue;
    }
    built /= stored_spelling(built, name);
  }
  struct stat st {};
  if (::lstat(built.c_str(), &st) != 0) return path;
  return built;
}

}  // namespace ferrolune::excludes
