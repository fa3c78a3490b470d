#include "core/select/roots.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/volumes.h"

namespace ferrolune::roots {
namespace {

namespace fs = std::filesystem;

// The path with links and ".." resolved as far as it exists.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Root i goes when another root covers it: one it lies inside, or an
// earlier one that names the same folder.
std::vector<fs::path> reduced(const std::vector<fs::path>& roots) {
  auto covers = [&](size_t outer, size_t inner) {
    return volumes::same(roots[inner], roots[outer]) || inside(roots[inner], roots[outer]);
  };
  std::vector<fs::path> out;
  for (size_t i = 0; i < roots.size(); ++i) {
    bool dropped = false;
    for (size_t j = 0; j < roots.size() && !dropped; ++j) {
      if (j == i || !covers(j, i)) continue;
      dropped = !covers(i, j) || j < i;
    }
    if (!dropped) out.push_back(roots[i]);
  }
  return out;
}

}  // namespace

fs::path plain(const fs::path& path) { return path; }

bool inside(const fs::path& a, const fs::path& b) {
  if (volumes::same(a, b)) return false;
  return volumes::leads(resolved(b), resolved(a));
}

std::optional<fs::path> once_per_folder(TakenFolders& taken, const fs::path& candidate) {
  fs::path p = plain(candidate);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return p;
  if (!taken.emplace(st.st_dev, st.st_ino).second) return std::nullopt;
  return p;
}

std::vector<fs::path> with_places(const Candidates& c) {
  TakenFolders taken;
  std::vector<fs::path> roots;
  auto take = [&](const fs::path& p) {
    if (auto root = once_per_folder(taken, p)) roots.push_back(std::move(*root));
  };
  for (const fs::path& p : c.sources) take(p);
  for (const fs::path& p : c.places) {
    if (c.local_store && volumes::leads(p, *c.local_store)) continue;
    take(p);
  }
  for (const fs::path& p : c.chosen_drives) take(p);
  for (const fs::path& p : c.included) {
    if (is_folder(p)) take(c.on_disk ? c.on_disk(p) : p);
  }
  return reduced(roots);
}

std::vector<fs::path> from_sources(Candidates c) {
  c.places.clear();
  c.chosen_drives.clear();
  return with_places(c);
}

}  // namespace ferrolune::roots
