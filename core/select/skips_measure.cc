// Measuring a skipped folder on disk, and finding repositories inside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "base/utf8.h"
#include "core/select/marks.h"
#include "core/select/skips.h"

namespace ferrolune::excludes {
namespace fs = std::filesystem;

namespace {

bool ends_with_place(const fs::path& folder, std::string_view place) {
  std::string p = plain(folder.native());
  return p == place || (p.size() > place.size() && p.ends_with(place) && p[p.size() - place.size() - 1] == '/');
}

// A repository that a tool checked out from a remote can be fetched again,
// so it is measured like the rest of the folder rather than kept.
bool refetchable_checkout(const fs::path& dot_git) {
  fs::path holder = dot_git.parent_path().parent_path();
  bool in_checkouts = std::ranges::any_of(kToolCheckouts, [&](std::string_view p) { return ends_with_place(holder, p); });
  if (!in_checkouts) return false;
  std::optional<std::string> config = read_small_text(dot_git / "config");
  return config && config->find("[remote ") != std::string::npos;
}

class Slices {
 public:
  explicit Slices(const Pace& pace) : pace_(pace), start_(pace.clock.monotonic()) {}
  // Rests three times as long as the work gathered, once a slice's worth has.
  void after_folder() {
    std::chrono::nanoseconds elapsed = pace_.clock.monotonic() - start_;
    if (elapsed < kWorkSlice) return;
    pace_.sleeper.sleep(elapsed * kRestPerWork);
    start_ = pace_.clock.monotonic();
  }

 private:
  const Pace& pace_;
  std::chrono::nanoseconds start_;
};

}  // namespace

Result<Measured> measure_folder(const fs::path& path, const PathSet& passed_over, control::Control& control,
                                std::vector<SizedPath>& models, std::vector<fs::path>* repos, const Pace& pace) {
  Measured total;
  std::vector<fs::path> stack{path};
  Slices slices(pace);
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    FL_TRY(control.checkpoint());
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      fs::path child = folder / name;
      if (passed_over.contains(child)) continue;
      if (repos && name == ".git" && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) && !refetchable_checkout(child)) {
        repos->push_back(std::move(child));
        continue;
      }
      if (S_ISDIR(st.st_mode)) {
        stack.push_back(std::move(child));
      } else if (S_ISREG(st.st_mode)) {
        uint64_t size = static_cast<uint64_t>(st.st_size);
        total.files += 1;
        total.bytes += size;
        if (size >= kModelSize) models.emplace_back(utf8::lossy(child.native()), size);
      }
    }
    slices.after_folder();
  }
  return total;
}

std::optional<fs::path> separate_git_dir(const fs::path& git_file) {
  fs::path folder = git_file.parent_path();
  if (folder.empty()) return std::nullopt;
  std::optional<fs::path> git_dir = git_dir_of(folder);
  if (!git_dir) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(*git_dir, ec);
  if (ec) return std::nullopt;
  struct stat st {};
  if (::stat((real / "HEAD").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (std::ranges::any_of(real, [](const fs::path& part) { return part == ".git"; })) return std::nullopt;
  return real;
}

}  // namespace ferrolune::excludes
