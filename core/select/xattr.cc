#include "core/select/xattr.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "platform/fd.h"

namespace ferrolune::xattr::sys {
namespace fs = std::filesystem;

namespace {

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

class PathSource final : public Source {
 public:
  explicit PathSource(const fs::path& path) : path_(path) {}
  ssize_t list(char* buffer, size_t size) override { return ::llistxattr(path_.c_str(), buffer, size); }
  ssize_t get(const char* name, char* buffer, size_t size) override {
    return ::lgetxattr(path_.c_str(), name, buffer, size);
  }

 private:
  const fs::path& path_;
};

bool left_out(std::string_view name) {
  return std::ranges::find(kLeftOut, name) != kLeftOut.end();
}

// The value of one attribute, or none when it is left out.
std::optional<std::string> value_of(Source& source, const std::string& name) {
  ssize_t n = source.get(name.c_str(), nullptr, 0);
  if (n < 0 || static_cast<size_t>(n) > kValueLimit) {
    // The mark counts by its presence, so an unreadable value still keeps it.
    if (name == kTimeMachine) return std::string();
    return std::nullopt;
  }
  std::string value(static_cast<size_t>(n), '\0');
  ssize_t got = source.get(name.c_str(), value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(std::min(static_cast<size_t>(got), value.size()));
  return value;
}

// The file systems whose change time moves with every change to a folder's
// entries and cannot be set back by a user.
bool vouching_type(decltype(statfs::f_type) type) {
  switch (static_cast<uint64_t>(type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

Marked read_marked_from(Source& source) {
  Marked marked;
  ssize_t size = source.list(nullptr, 0);
  if (size < 1) return marked;
  std::string names(static_cast<size_t>(size), '\0');
  ssize_t got = source.list(names.data(), names.size());
  if (got <= 0) return marked;
  names.resize(std::min(static_cast<size_t>(got), names.size()));
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find('\0', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (name == kTimeMachine) marked.time_machine = true;
    if (!utf8::valid(name) || left_out(name)) continue;
    std::optional<std::string> value = value_of(source, name);
    if (value) marked.attributes.emplace_back(std::move(name), std::move(*value));
  }
  std::ranges::sort(marked.attributes);
  // A name listed twice would be stored twice; keep its first (smallest) value.
  auto same_name = [](const Attribute& a, const Attribute& b) { return a.first == b.first; };
  auto repeats = std::ranges::unique(marked.attributes, same_name);
  marked.attributes.erase(repeats.begin(), repeats.end());
  return marked;
}

Marked read_marked(const fs::path& path) {
  if (has_nul(path)) return {};
  PathSource source(path);
  return read_marked_from(source);
}

bool time_machine_excluded(const fs::path& path) {
  if (has_nul(path)) return false;
  return ::lgetxattr(path.c_str(), std::string(kTimeMachine).c_str(), nullptr, 0) >= 0;
}

void write(const fs::path& path, const Attributes& attributes) {
  // Restoring what it can: a file system or a namespace that refuses one
  // attribute must not cost the others.
  for (const Attribute& attribute : attributes) (void)set(path, attribute);
}

int set(const fs::path& path, const Attribute& attribute) {
  const auto& [name, value] = attribute;
  if (has_nul(path) || name.find('\0') != std::string::npos) return EINVAL;
  if (::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0) return 0;
  return errno;
}

Attributes astray(const fs::path& path, const Attributes& saved) {
  Attributes differ;
  if (has_nul(path)) return differ;  // no such item can be looked at
  std::string held;
  for (const Attribute& attribute : saved) {
    const auto& [name, value] = attribute;
    // One byte more than the saved value: a longer one reads as longer, and
    // one longer still fails to read; either way it differs.
    held.resize(value.size() + 1);
    const ssize_t n = name.find('\0') != std::string::npos
                          ? -1
                          : ::lgetxattr(path.c_str(), name.c_str(), held.data(), held.size());
    if (n < 0 || std::string_view(held.data(), static_cast<size_t>(n)) != value) {
      differ.push_back(attribute);
    }
  }
  return differ;
}

Vouch ctime_vouches(const fs::path& path, dev_t device) {
  if (has_nul(path)) return Vouch::CannotTell;
  platform::Fd folder(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return Vouch::CannotTell;
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0 || st.st_dev != device) return Vouch::CannotTell;
  struct statfs info {};
  if (::fstatfs(folder.get(), &info) != 0) return Vouch::CannotTell;
  return vouching_type(info.f_type) ? Vouch::Yes : Vouch::No;
}

}  // namespace ferrolune::xattr::sys
