#include "core/select/spelling.h"

#include <sys/stat.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "base/utf8.h"
#include "platform/folders.h"

namespace ferrolune::excludes {
namespace fs = std::filesystem;

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// Full case folding (which carries the special casings such as ß to "ss")
// followed by canonical decomposition and ordering gives the same classes as
// taking each character's full upper case, then its lower case, then NFD.
std::string name_key(std::string_view name) {
  if (is_ascii(name)) {
    std::string key(name);
    for (char& c : key) c = ascii_lower(c);
    return key;
  }
  if (!utf8::valid(name)) return std::string(name);
  utf8proc_uint8_t* out = nullptr;
  auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD);
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                    static_cast<utf8proc_ssize_t>(name.size()), &out, options);
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  // Only an allocation failure can fail on valid UTF-8; the name then stands
  // for itself, which at worst finds no other spelling.
  if (n < 0) return std::string(name);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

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
    if (!key) key = name_key(name);
    if (name_key(listed) == *key) return listed;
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
