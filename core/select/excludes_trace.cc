// Why a path is or isn't backed up, followed from the backup root the way
// the walk would.
#include <sys/stat.h>

#include "base/utf8.h"
#include "core/select/excludes.h"
#include "platform/folders.h"

namespace ferrolune::excludes {
namespace fs = std::filesystem;

namespace {

struct Pending {
  std::string reason;
  fs::path at;
};

Trace skipped(std::string reason, std::optional<fs::path> at) {
  return Trace{Trace::Kind::Skipped, std::move(reason), std::move(at)};
}

std::vector<std::string> components(std::string_view rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    out.emplace_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

Result<Trace> Excludes::trace(const fs::path& root, const fs::path& path) const {
  std::optional<std::string> rel = relative_to(path.native(), root.native());
  if (!rel) {
    return fail(Error::format("{} isn't inside {}", utf8::lossy(path.native()), utf8::lossy(root.native())));
  }
  std::vector<std::string> parts = components(*rel);
  fs::path current = fs::path(plain(root.native()));
  std::optional<Pending> pending;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::vector<std::string> listed = FL_TRY(platform::list_names(current));
    Names names(std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    fs::path next = current / parts[i];
    bool last = i + 1 == parts.size();
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return Trace{Trace::Kind::Missing, {}, {}};
    if (pending && !holds_included(next)) return skipped(pending->reason, pending->at);
    if (S_ISDIR(st.st_mode)) {
      if (included_.contains(next) || kept_.contains(next)) pending.reset();
      if (std::optional<std::string> r = check_dir(next, names)) {
        if (!holds_included(next)) return skipped(std::move(*r), last ? std::nullopt : std::optional(next));
        pending = Pending{std::move(*r), next};
      }
    } else if (S_ISREG(st.st_mode)) {
      // Linux keeps no BSD file flags, so the listing's flags are none.
      std::optional<std::string> r = check_file(next, static_cast<uint64_t>(st.st_size), 0);
      if (!r) r = check_attrs(next, xattr::sys::read_marked(next).attributes);
      if (r) return skipped(std::move(*r), std::nullopt);
    } else if (!S_ISLNK(st.st_mode)) {
      return Trace{Trace::Kind::NotFileOrFolder, {}, {}};
    }
    current = std::move(next);
  }
  return Trace{};
}

}  // namespace ferrolune::excludes
