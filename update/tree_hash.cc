/*
 * Feeds a whole folder tree into one shared hasher and returns the digest. tree_hash starts
 * hash_folder at the top, which calls hash_entry for each name; that calls hash_folder again for a
 * folder and hash_file for a file. The order of the updates is the format, so changing one changes
 * the hash of the same tree. An error anywhere ends the walk without a digest.
 */
#include "update/tree_hash.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/fixed.h"
#include "base/hex.h"
#include "core/crypto/blake3.h"
#include "platform/fd.h"
#include "platform/folders.h"

namespace ferrolune::update {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReadSize = 64 * 1024;

void hash_byte(blake3::Hasher& h, uint8_t b) { h.update(std::span<const uint8_t>(&b, 1)); }

// Whether a link at `relative` with `target` stays inside the bundle: the
// walk starts at the link's depth and may never go above the bundle.
bool stays_inside(std::string_view relative, std::string_view target) {
  if (target.starts_with('/')) return false;
  // The slashes count the folders above the link. For "a/b/link" the depth is 2: "../../x" goes 1,
  // 0, 1 and stays inside, while "../../../x" reaches -1 and is refused.
  long depth = std::ranges::count(relative, '/');
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = std::min(target.find('/', start), target.size());
    std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

Result<void> hash_file(blake3::Hasher& h, const fs::path& file, const struct stat& st) {
  // O_NOFOLLOW makes the open fail if a link took the file's place after the lstat.
  platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return fail_errno("open", file);
  std::array<uint8_t, 8> size{};
  // The size goes ahead of the content, so content bytes that look like a further entry can't pass
  // for one.
  store_le64(size.data(), static_cast<uint64_t>(st.st_size));
  h.update(std::string_view("f")).update(size);
  std::vector<uint8_t> buffer(kReadSize);
  for (;;) {
    size_t n = FL_TRY(platform::read_full(fd.get(), buffer, file));
    h.update(std::span<const uint8_t>(buffer.data(), n));
    // A short read marks the end of the file. A file of exactly 128 KiB takes three reads: two
    // full ones and one of 0 bytes.
    if (n < buffer.size()) return {};
  }
}

Result<void> hash_folder(blake3::Hasher& h, const fs::path& root, const std::string& relative);

Result<void> hash_entry(blake3::Hasher& h, const fs::path& root, const std::string& child) {
  const fs::path path = root / child;
  struct stat st {};
  // lstat looks at a link itself, so that it is hashed by its target text and not by what it leads
  // to.
  if (::lstat(path.c_str(), &st) != 0) return fail_errno("lstat", path);
  std::array<uint8_t, 4> mode{};
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, which
  // the letter below stands for: 0100755 becomes 0755.
  store_le32(mode.data(), static_cast<uint32_t>(st.st_mode & 07777));
  h.update(child);
  hash_byte(h, 0);
  h.update(mode);
  if (S_ISDIR(st.st_mode)) {
    h.update(std::string_view("d"));
    FL_CHECK(hash_folder(h, root, child));
  } else if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const std::string target = fs::read_symlink(path, ec).string();
    if (ec) return fail(Error::os(ec.value(), "readlink", path));
    if (!stays_inside(child, target)) return fail("{} leads out of the app", child);
    h.update(std::string_view("l")).update(target);
  } else if (S_ISREG(st.st_mode)) {
    if (st.st_nlink != 1) return fail("{} is linked from somewhere else", child);
    FL_CHECK(hash_file(h, path, st));
  } else {
    return fail("{} is neither a file, a folder nor a link", child);
  }
  hash_byte(h, 0);
  return {};
}

Result<void> hash_folder(blake3::Hasher& h, const fs::path& root, const std::string& relative) {
  std::vector<std::string> names = FL_TRY(platform::list_names(root / relative));
  // Listing order depends on the file system, so without sorting two equal bundles could hash
  // differently.
  std::ranges::sort(names);
  for (const std::string& name : names) {
    // At the top, relative is empty and the name stands alone. A leading slash would make the
    // child absolute, and root / child would then leave the root.
    FL_CHECK(hash_entry(h, root, relative.empty() ? name : relative + "/" + name));
  }
  return {};
}

}  // namespace

Result<std::string> tree_hash(const fs::path& folder) {
  struct stat st {};
  // lstat also refuses a link to a folder. The top folder's own name and mode don't enter the
  // hash, only what lies in it.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("{} isn't a folder of its own", folder.string());
  }
  blake3::Hasher h;
  FL_CHECK(hash_folder(h, folder, ""));
  return hex::encode(h.finalize());
}

}  // namespace ferrolune::update
