#include "cli/commands/why.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "agent/shared/lookups.h"
#include "agent/shared/open_local.h"
#include "agent/shared/pass_config.h"
#include "base/file_time.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "base/visible.h"
#include "cli/console/ask.h"
#include "cli/console/output.h"
#include "cli/console/stop_signals.h"
#include "cli/console/wait_notice.h"
#include "core/backup/fallbacks.h"
#include "core/json/json_record.h"
#include "core/records/protocol.h"
#include "core/select/path_set.h"
#include "core/select/reasons.h"
#include "core/state/keychain.h"
#include "core/state/loader.h"
#include "core/state/views.h"
#include "update/codesign.h"

namespace ferrolune::main {

using cli::print;

namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) { return visible::escaped(path.native()); }

// The look inside the backup is the app's, and a person at a terminal
// holds the app's place, as for every other look inside; a script does not.
bool parent_is_app() { return !codesign::parent_is_not_app(); }

std::optional<fs::path> canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return fs::path(real.get());
}

fs::path absolute_as_spelled(const fs::path& given) {
  std::error_code ignored;
  fs::path absolute = fs::absolute(given, ignored);
  return absolute.empty() ? given : absolute;
}

bool found_in(const std::optional<records::SavedReply>& record) {
  return record && record->found;
}

// The rules as a pass would have them. Without the key or a home folder
// there is no note of backups inside left-out folders to read.
Result<excludes::Excludes> rules_of(const config::Config& config) {
  Result<keys::Keys> keys = keychain::load_keys();
  Result<fs::path> state = config::app_support_dir();
  if (!keys || !state) return config::excludes(config);
  return daemon::pass_rules(config, *keys, *state);
}

// What is known of the path on disk for a kept answer.
struct OnDisk {
  bool regular = false;
  int64_t mtime_ns = 0;
  std::optional<std::string> unreadable;
};

Result<OnDisk> look_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail_errno("lstat", path);
  OnDisk disk;
  // A folder the pass can't list is one it can't read, as a file is.
  int open_as = S_ISDIR(st.st_mode) ? O_DIRECTORY : 0;
  if (S_ISREG(st.st_mode)) {
    disk.regular = true;
    // Worked out as the pass works it out, so far-off times compare alike.
    disk.mtime_ns = file_time_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  } else if (!S_ISDIR(st.st_mode)) {
    return disk;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | open_as);
  if (fd < 0) {
    disk.unreadable = backup::why_unreadable(Error::os(errno, "open", path));
  } else {
    ::close(fd);
  }
  return disk;
}

std::string kept_answer(const config::Config& config, const fs::path& path, const OnDisk& disk) {
  std::optional<records::SavedReply> record = saved_record(config, path);
  if (!record) {
    return parent_is_app()
               ? "No rule keeps it out, but the backup can't be reached to see if it's been saved.\n"
               : "No rule keeps it out. Whether it's been saved is a look inside the backup, which "
                 "is done at a terminal: run `ferrolune why` there.\n";
  }
  bool found = found_in(record);
  if (disk.unreadable) {
    if (found) {
      return fmt::format(
          "Backed up, but this version can't be read, so what's saved is an older one. {}.\n",
          visible::escaped(unicode::capitalise(*disk.unreadable)));
    }
    return fmt::format("Not backed up: {}.\n", visible::escaped(*disk.unreadable));
  }
  if (!found) {
    return "Not backed up yet: no rule keeps it out, but it isn't in the newest backup. It goes "
           "in with the next pass.\n";
  }
  if (disk.regular && record->mtime_ns != disk.mtime_ns) {
    return "Backed up, but it has changed since. The change goes in with the next pass.\n";
  }
  return "Backed up.\n";
}

Result<std::string> skipped_answer(const config::Config& config, const fs::path& path,
                                   const excludes::Trace& trace) {
  const std::string& reason = trace.reason;
  const fs::path& place = trace.at ? *trace.at : path;
  if (excludes::goes_by_marks(reason)) {
    std::optional<records::SavedReply> record = saved_record(config, path);
    if (!record) {
      return fmt::format(
          "A mark says to leave {} out ({}). Anything on this computer can put one there, so if it was "
          "backed up before, it still is until you choose to leave it out. If it wasn't, it "
          "isn't.\n",
          shown(place), reason);
    }
    if (found_in(record)) {
      return fmt::format(
          "Backed up, though a mark says to leave {} out ({}). Anything on this computer can put one "
          "there, so it's still backed up until you choose to leave it out.\n",
          shown(place), reason);
    }
  }
  std::string out = trace.at ? fmt::format("Not backed up: {} is skipped ({}).\n", shown(place), reason)
                             : fmt::format("Not backed up: {}.\n", reason);
  if (!excludes::is_safety(reason)) {
    fs::path settings = FL_TRY(config::config_path());
    out += fmt::format("To keep it anyway: add it to `included` in {}\n", shown(settings));
  }
  return out;
}

// The folder on the way that couldn't be listed, when that is why the
// trace failed: a folder the pass would walk into and fail on likewise.
std::optional<fs::path> unlistable_folder(const Error& error) {
  const OsError* os = error.find<OsError>();
  if (!os || os->path.empty()) return std::nullopt;
  struct stat st {};
  if (::lstat(os->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return fs::path(os->path);
}

// The pass can't list `folder`, so nothing new from inside it goes in, while
// what was saved from there before stays; the reason is worded as the pass
// words it.
std::string inside_unreadable(const config::Config& config, const fs::path& path,
                              const fs::path& folder, const Error& error) {
  const std::string reason = backup::why_unreadable(error);
  if (found_in(saved_record(config, path))) {
    return fmt::format("Backed up, but {} can't be read, so what's saved is an older one. {}.\n",
                       shown(folder), unicode::capitalise(reason));
  }
  return fmt::format("Not backed up: {}: {}.\n", shown(folder), reason);
}

// A root of the pass and the path as the pass reaches it from there.
struct InRoot {
  fs::path root;
  fs::path path;
};

// The first root the path lies under as spelled; failing that, the first
// whose real folder holds it. The path comes with its folders made
// canonical, while a root reached through a link is walked as the link:
// the path is then spelled from the root, as the pass stores it.
std::optional<InRoot> in_roots(const config::Config& config, const fs::path& path) {
  const std::vector<fs::path> roots = config::roots(config);
  for (const fs::path& r : roots) {
    if (excludes::relative_to(path.native(), r.native())) return InRoot{r, path};
  }
  for (const fs::path& r : roots) {
    std::optional<fs::path> real = canonical(r.native());
    if (!real) continue;
    if (std::optional<std::string> rest = excludes::relative_to(path.native(), real->native())) {
      return InRoot{r, rest->empty() ? r : r / *rest};
    }
  }
  return std::nullopt;
}

constexpr std::string_view kNothingThere =
    "Not backed up: there's nothing at that path. `ferrolune versions` shows anything saved from "
    "there.\n";

// Nothing at the path, or at a folder on the way to it (a protected folder
// that isn't there).
bool nothing_there(const Error& error) {
  const std::optional<int> code = os_code(error);
  return code == ENOENT || code == ENOTDIR;
}

Result<std::string> answer(const config::Config& config, const fs::path& resolved) {
  std::optional<InRoot> found = in_roots(config, resolved);
  if (!found) return std::string("Not backed up: it's outside the folders you're protecting.\n");
  const fs::path& root = found->root;
  const fs::path& path = found->path;
  excludes::Excludes rules = FL_TRY(rules_of(config));
  Result<excludes::Trace> traced = rules.trace(root, path);
  if (!traced) {
    if (nothing_there(traced.error())) return std::string(kNothingThere);
    std::optional<fs::path> folder = unlistable_folder(traced.error());
    if (!folder) return fail(std::move(traced.error()));
    return inside_unreadable(config, path, *folder, traced.error());
  }
  const excludes::Trace& trace = *traced;
  switch (trace.kind) {
    case excludes::Trace::Kind::Missing:
      return std::string(kNothingThere);
    case excludes::Trace::Kind::NotFileOrFolder:
      return std::string(
          "Not backed up: this isn't a file or a folder, so it has nothing in it to save.\n");
    case excludes::Trace::Kind::Skipped:
      return skipped_answer(config, path, trace);
    case excludes::Trace::Kind::NotSkipped:
      break;
  }
  Result<OnDisk> disk = look_at(path);
  if (!disk && nothing_there(disk.error())) return std::string(kNothingThere);
  if (!disk) return fail(std::move(disk.error()));
  if (excludes::relative_to(path.native(), root.native()) == "") return std::string("Backed up.\n");
  return kept_answer(config, path, *disk);
}

}  // namespace

fs::path resolve_for_why(const fs::path& given) {
  const std::string& text = given.native();
  size_t end = text.find_last_not_of('/');
  if (end == std::string::npos) return given;  // "/" itself
  std::string_view trimmed(text.data(), end + 1);
  size_t slash = trimmed.rfind('/');
  std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (name == "." || name == "..") {
    // Always a folder, never a link: the whole path can be made canonical.
    return canonical(text).value_or(absolute_as_spelled(given));
  }
  std::string_view folder = slash == std::string_view::npos ? std::string_view(".")
                           : slash == 0                     ? std::string_view("/")
                                                            : trimmed.substr(0, slash);
  std::optional<fs::path> real = canonical(std::string(folder));
  if (!real) return absolute_as_spelled(given);
  return *real / std::string(name);
}

std::optional<records::SavedReply> saved_record(const config::Config& config,
                                               const fs::path& path) {
  if (!parent_is_app()) return std::nullopt;
  // Only the look inside the backup may wait on the agent; a `why` that the
  // rules alone answer never asks it anything.
  static std::once_flag noticed;
  std::call_once(noticed, [] { spawn_wait_notice(Waits::kStorage); });
  Result<records::SavedReply> saved = ask_or_here<records::Cmd::Saved>(
      {path.native()}, [&]() -> Result<records::SavedReply> {
        repo::Repo::Ref repo = FL_TRY(daemon::open_local(config));
        return daemon::saved_of(*repo, path.native());
      });
  if (!saved) return std::nullopt;
  return std::move(*saved);
}

Result<void> why(const config::Config& config, const fs::path& path) {
  print(FL_TRY(answer(config, resolve_for_why(path))));
  return {};
}

Result<void> why_command(const fs::path& path) {
  // The look inside the backup may wait long on storage or on the agent.
  end_on_stop_signals();
  config::Config config = FL_TRY(config::load_checked());
  return why(config, path);
}

}  // namespace ferrolune::main
