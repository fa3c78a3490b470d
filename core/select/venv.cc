/*
 * Decides whether a folder is a Python environment that holds nothing but what tools and installed
 * packages put there. only_a_venv runs the checks on names, lib folders and marker files first,
 * then builds one map of installed files from the RECORD files and tests bin, include, share and
 * etc against it. venv_packages answers the narrower question for an interpreter folder or its
 * site-packages, from names and pyvenv.cfg alone. The version read from pyvenv.cfg ties these
 * together, since an interpreter folder counts only when its name carries that version. Doubt is
 * turned into false at each step, while a missing optional folder or file passes.
 */
#include "core/select/venv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/lines.h"
#include "base/unicode.h"
#include "base/decimal.h"
#include "base/utf8.h"

namespace ferrolune::excludes {
namespace fs = std::filesystem;

namespace {

// Paths in a RECORD are relative to site-packages, so from lib/python3.12/site-packages three
// steps up reach the environment's folder. Lines without this prefix are not entered in the map.
constexpr std::string_view kRecordPrefix = "../../../";
constexpr std::array<std::string_view, 2> kLibNames{"lib", "lib64"};
constexpr std::array<std::string_view, 1> kIncludeName{"include"};

// Only ENOENT means absence; a permission error or a parent that is not a folder counts as a
// failure to read.
bool is_absent(const Error& e) { return os_code(e) == ENOENT; }

template <class T, size_t N>
bool one_of(const std::array<T, N>& list, std::string_view s) {
  return std::ranges::find(list, s) != list.end();
}

bool lstat_of(const fs::path& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

// A run of ASCII digits at the start of `s`, and what follows it.
std::pair<std::string_view, std::string_view> digits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return {s.substr(0, n), s.substr(n)};
}

// A decimal number with an optional leading "+" that fits in 64 bits.
std::optional<uint64_t> listed_size(std::string_view text) {
  if (!utf8::valid(text)) return std::nullopt;
  return decimal::parse_u64(text);
}

// Applied before the size is cut from the end of a RECORD line, since a carriage return left there
// would become part of the size field.
std::string_view trim_line_end(std::string_view s) {
  while (!s.empty() && std::string_view(" \t\r\n\f").find(s.back()) != std::string_view::npos) {
    s.remove_suffix(1);
  }
  return s;
}

// The entries of `folder`, none when it is absent; nullopt when it cannot
// be listed for any other reason.
std::optional<std::vector<Entry>> entries_or_absent(const fs::path& folder) {
  auto entries = list_entries(folder);
  if (entries) return std::move(*entries);
  if (is_absent(entries.error())) return std::vector<Entry>{};
  return std::nullopt;
}

// True for an absent or empty folder, false when the listing fails, so a caller that needs the
// folder to exist must check that itself.
template <class Pred>
bool every_entry(const fs::path& folder, Pred pred) {
  auto entries = entries_or_absent(folder);
  return entries && std::ranges::all_of(*entries, pred);
}

// For version "3.12" the accepted names are python3.12, python3.12t, pypy3.12 and pypy3.12t.
// Without a version nothing matches, so a lib folder with any interpreter folder in it is refused.
bool interpreter_name(std::string_view name, const std::optional<std::string>& version) {
  if (!version) return false;
  const std::string& v = *version;
  return name == "python" + v || name == "python" + v + "t" || name == "pypy" + v || name == "pypy" + v + "t";
}

}  // namespace

bool add_record(std::string_view content, InstalledFiles& installed) {
  for (std::string_view line : lines::split(content)) {
    if (line.size() < kRecordPrefix.size() || !line.starts_with(kRecordPrefix)) continue;
    std::string_view rest = trim_line_end(line).substr(kRecordPrefix.size());
    // The fields are cut from the right because a path may itself contain commas:
    // "bin/a,b,sha256=xy,120" gives the path "bin/a,b" and the size 120. A comma at position 0
    // must stop here, or last - 1 would wrap round and the next search would cover the whole line.
    size_t last = rest.rfind(',');
    if (last == std::string_view::npos || last == 0) continue;
    size_t before = rest.rfind(',', last - 1);
    if (before == std::string_view::npos) continue;
    // A path listed again takes the later line's size. A size that does not parse is stored as
    // nullopt, which installed_by_package accepts by name alone.
    installed.insert_or_assign(std::string(rest.substr(0, before)), listed_size(rest.substr(last + 1)));
    if (installed.size() > kInstalledLimit) return false;
  }
  return true;
}

// The first usable line wins: "version_info = 3.12.4.final.0" gives "3.12". A value such as
// "3.12rc1" is passed over, because only a dot or the end may follow the minor number, and the
// search goes on to later lines.
std::optional<std::string> python_version(std::string_view cfg) {
  for (std::string_view line : lines::split(cfg)) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = ascii::lowered(unicode::trim_white_space(line.substr(0, eq)));
    if (key != "version" && key != "version_info") continue;
    std::string_view value = unicode::trim_white_space(line.substr(eq + 1));
    auto [major, after_major] = digits(value);
    if (major.empty() || !after_major.starts_with('.')) continue;
    auto [minor, after_minor] = digits(after_major.substr(1));
    if (minor.empty() || !(after_minor.empty() || after_minor.starts_with('.'))) continue;
    return std::string(major) + "." + std::string(minor);
  }
  return std::nullopt;
}

bool is_python_folder(const Entry& entry, const std::optional<std::string>& version) {
  return entry.kind == Kind::Folder && utf8::valid(entry.name) && interpreter_name(entry.name, version);
}

// For env/lib/python3.12 the parent must be one of `allowed` and the grandparent must hold
// pyvenv.cfg. The names are tested first, so unrelated folders cost no file read.
bool venv_python_folder(const fs::path& path, std::span<const std::string_view> allowed) {
  std::string last = path.filename().native();
  if (!utf8::valid(last) || !(last.starts_with("python") || last.starts_with("pypy"))) return false;
  fs::path parent = path.parent_path();
  std::string parent_name = parent.filename().native();
  if (!utf8::valid(parent_name) || std::ranges::find(allowed, parent_name) == allowed.end()) return false;
  std::optional<std::string> cfg = read_small_text(parent.parent_path() / "pyvenv.cfg");
  if (!cfg) return false;
  std::optional<std::string> version = python_version(*cfg);
  return version && interpreter_name(last, version);
}

// A Finder note: only a plain file counts; a folder of that name may hold
// anything, and nothing would look inside it.
bool is_finder_note(const Entry& e) { return e.kind == Kind::File && e.name == ".DS_Store"; }

bool holds_only_packages(const fs::path& folder) {
  return every_entry(folder, [](const Entry& e) {
    return is_finder_note(e) ||
           (e.kind == Kind::Folder && (e.name == "site-packages" || e.name == "__pycache__"));
  });
}

bool lib_holds_only_python(const fs::path& folder, const std::optional<std::string>& version) {
  return every_entry(folder, [&](const Entry& e) {
    return is_finder_note(e) || (is_python_folder(e, version) && holds_only_packages(folder / e.name));
  });
}

bool is_empty_or_absent(const fs::path& file) {
  auto bytes = read_regular(file, kSmallFileLimit);
  if (!bytes) return is_absent(bytes.error());
  // A result without contents is not proof of emptiness, so it answers false like a file with
  // bytes in it.
  return *bytes && (*bytes)->empty();
}

// Turns `entry` into the key that add_record stores: /w/env and /w/env/bin/tool give "bin/tool".
// The test for a slash after the prefix keeps /w/env2/x from matching /w/env, and an environment
// of "/" is handled apart because its own slash is the separator.
bool installed_by_package(const fs::path& environment, const fs::path& entry, const InstalledFiles& installed) {
  std::string_view env = environment.native();
  std::string_view path = entry.native();
  while (env.size() > 1 && env.back() == '/') env.remove_suffix(1);
  if (!path.starts_with(env) || path.size() <= env.size() + 1 || (env != "/" && path[env.size()] != '/')) {
    return false;
  }
  std::string key(path.substr(env == "/" ? 1 : env.size() + 1));
  auto found = installed.find(key);
  if (found == installed.end()) return false;
  if (!found->second) return true;
  struct stat st {};
  // lstat measures the entry itself, so a link is compared by its own size and not by that of its
  // target.
  return lstat_of(entry, st) && static_cast<uint64_t>(st.st_size) == *found->second;
}

// Folders need no RECORD line of their own; only what lies in them is looked up, so an empty
// folder passes. Links are not descended into but must be listed like files.
bool all_installed(const fs::path& environment, const fs::path& folder, const InstalledFiles& installed) {
  return every_entry(folder, [&](const Entry& e) {
    fs::path path = folder / e.name;
    if (is_finder_note(e)) return true;
    if (e.kind == Kind::Folder) return all_installed(environment, path, installed);
    return installed_by_package(environment, path, installed);
  });
}

namespace {

// One environment's reading of RECORD files, within its limits and the
// shared budget. Giving up empties the map and reads no more.
class RecordReader {
 public:
  explicit RecordReader(std::atomic<uint64_t>& budget) : budget_(budget) {}

  void read(const fs::path& record) {
    if (gave_up_) return;
    auto opened = open_regular(record);
    if (!opened || !*opened) return;
    OpenFile& file = **opened;
    uint64_t size = static_cast<uint64_t>(file.status.st_size);
    // A file over the limit is skipped without giving up: its entries are missing from the map,
    // but those of other packages still count.
    if (!seen_.insert({file.status.st_dev, file.status.st_ino}).second || size > kRecordLimit) return;
    total_ += size;
    // Four files of 16 MiB reach the 64 MiB total exactly and are read; one more byte gives up.
    // The total is tested first, so an environment over its own limit takes nothing more from the
    // shared budget.
    if (total_ > kRecordsPerVenv || !take_budget(size)) return give_up();
    // The descriptor whose status was checked is handed on, so the size and identity tested above
    // belong to the file being read. If the read fails, `content` stays empty and adds no entries,
    // but the budget remains spent.
    auto bytes = read_bounded(record, std::move(file.fd), size, size);
    std::string_view content;
    if (bytes) content = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!add_record(content, installed_)) give_up();
  }

  InstalledFiles take() { return std::move(installed_); }

 private:
  bool take_budget(uint64_t size) {
    uint64_t left = budget_.load(std::memory_order_relaxed);
    do {
      if (left < size) return false;
    } while (!budget_.compare_exchange_weak(left, left - size, std::memory_order_relaxed));
    return true;
  }

  void give_up() {
    gave_up_ = true;
    installed_.clear();
  }

  std::atomic<uint64_t>& budget_;
  InstalledFiles installed_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  uint64_t total_ = 0;
  bool gave_up_ = false;
};

// A folder that cannot be listed yields nothing here, which only leaves the map smaller, so fewer
// files pass later.
std::vector<fs::path> folders_named(const fs::path& folder, auto pred) {
  std::vector<fs::path> out;
  auto entries = list_entries(folder);
  if (!entries) return out;
  for (const Entry& e : *entries) {
    if (pred(e)) out.push_back(folder / e.name);
  }
  return out;
}

InstalledFiles installed_files(const fs::path& env, const std::optional<std::string>& version,
                               std::atomic<uint64_t>& budget) {
  RecordReader reader(budget);
  for (std::string_view lib : kLibNames) {
    struct stat st {};
    fs::path lib_path = env / lib;
    // A lib64 that is a link to lib would lead to the same RECORD files again.
    if (lstat_of(lib_path, st) && S_ISLNK(st.st_mode)) continue;
    for (const fs::path& py : folders_named(lib_path, [&](const Entry& e) { return is_python_folder(e, version); })) {
      for (const fs::path& site : folders_named(py, [](const Entry& e) {
             return e.kind == Kind::Folder && e.name == "site-packages";
           })) {
        for (const fs::path& info : folders_named(site, [](const Entry& e) {
               return e.kind == Kind::Folder && e.name.ends_with(".dist-info");
             })) {
          reader.read(info / "RECORD");
        }
      }
    }
  }
  return reader.take();
}

// Unlike every_entry, this fails when the folder is absent. The one link allowed is lib64 pointing
// to exactly "lib"; a link under any other name could lead outside the environment.
bool top_entries_allowed(const fs::path& folder) {
  auto entries = list_entries(folder);
  if (!entries) return false;
  return std::ranges::all_of(*entries, [&](const Entry& e) {
    if (!utf8::valid(e.name) || !one_of(kVenvNames, e.name)) return false;
    // These names stand for files the tools write; a folder under one of
    // them could hold anything, and nothing else looks inside it.
    if (one_of(kVenvFileNames, e.name)) return e.kind == Kind::File;
    if (e.kind != Kind::Link && e.kind != Kind::Unknown) return true;
    if (e.kind != Kind::Link || e.name != "lib64") return false;
    // readlink adds no terminator and cuts long targets to the buffer. With 8 bytes, a target such
    // as "lib/python" returns 8, not 3, and is refused.
    std::array<char, 8> target{};
    ssize_t n = ::readlink((folder / e.name).c_str(), target.data(), target.size());
    return n == 3 && std::string_view(target.data(), 3) == "lib";
  });
}

// Passes when the file is absent or has only blank lines, comments and "*". A line such as
// "build/" suggests rules someone wrote, so it fails.
bool gitignore_ignores_all(const fs::path& file) {
  auto bytes = read_regular(file, kSmallFileLimit);
  if (!bytes) return is_absent(bytes.error());
  if (!*bytes) return false;
  std::string_view text(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
  // Split on "\n" alone: a line "*\r" is not plainly "*", and doubt keeps.
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (!(line.empty() || line == "*" || line.starts_with('#'))) return false;
    start = end + 1;
  }
  return true;
}

bool bin_is_tools(const fs::path& env, int64_t cfg_seconds, const InstalledFiles& installed) {
  fs::path bin = env / "bin";
  return every_entry(bin, [&](const Entry& e) {
    if (is_finder_note(e) || e.kind == Kind::Link) return true;
    fs::path path = bin / e.name;
    struct stat st {};
    // With pyvenv.cfg written at second 1000, a script from 1015 or any earlier time passes. One
    // from 1016 is not refused outright but must be listed by a package, like any other file in
    // bin.
    if (one_of(kActivationScripts, e.name) && lstat_of(path, st) &&
        static_cast<int64_t>(st.st_mtim.tv_sec) - cfg_seconds < kToolWriteSeconds) {
      return true;
    }
    return installed_by_package(env, path, installed);
  });
}

}  // namespace

// The RECORD files are read only after the cheaper checks have passed, so a folder refused early
// takes nothing from `venv_budget`.
bool only_a_venv(const fs::path& folder, std::atomic<uint64_t>& venv_budget) {
  std::optional<std::string> cfg = read_small_text(folder / "pyvenv.cfg");
  std::optional<std::string> version = cfg ? python_version(*cfg) : std::nullopt;
  if (!top_entries_allowed(folder)) return false;
  if (!lib_holds_only_python(folder / "lib", version) || !lib_holds_only_python(folder / "lib64", version)) {
    return false;
  }
  if (!gitignore_ignores_all(folder / ".gitignore") || !is_empty_or_absent(folder / ".lock")) return false;
  struct stat cfg_status {};
  // top_entries_allowed does not require pyvenv.cfg to be present, so this is where a missing one
  // is refused. Its modification time is the reference for the activation scripts.
  if (!lstat_of(folder / "pyvenv.cfg", cfg_status) || !S_ISREG(cfg_status.st_mode)) return false;
  InstalledFiles installed = installed_files(folder, version, venv_budget);
  if (!bin_is_tools(folder, static_cast<int64_t>(cfg_status.st_mtim.tv_sec), installed)) return false;
  return std::ranges::all_of(std::array<std::string_view, 3>{"include", "share", "etc"},
                             [&](std::string_view sub) { return all_installed(folder, folder / sub, installed); });
}

// Three shapes are accepted: site-packages under an interpreter folder in lib or lib64, an
// interpreter folder in include with nothing but Finder notes, and an interpreter folder in lib or
// lib64 that holds only packages.
bool venv_packages(const fs::path& folder, std::string_view name) {
  if (name == "site-packages") return venv_python_folder(folder.parent_path(), kLibNames);
  if (folder.parent_path().filename() == "include") {
    if (!venv_python_folder(folder, kIncludeName)) return false;
    return every_entry(folder, is_finder_note);
  }
  if (!venv_python_folder(folder, kLibNames)) return false;
  struct stat st {};
  // Needed because holds_only_packages is also true for an empty folder; an interpreter folder
  // without site-packages must not pass.
  if (::stat((folder / "site-packages").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return holds_only_packages(folder);
}

}  // namespace ferrolune::excludes
