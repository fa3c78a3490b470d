// Searching saved names and paths over many snapshots.
#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_set>

#include "base/ascii.h"
#include "base/fixed.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "core/crypto/blake3.h"
#include "core/restore/history.h"

namespace ferrolune::history {
namespace {

// utf8proc_map returns memory from malloc, so it has to go back through free, not delete.
struct FreeDeleter {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// The text in one Unicode normal form, or none when it will not convert.
std::optional<std::string> normalised(std::string_view text, int form) {
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &out,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | form));
  // Takes ownership before the checks, so that the buffer is freed on every return.
  std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owned(out);
  if (n < 0 || !out) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
  if (!utf8::valid(s)) return std::nullopt;
  return s;
}

// The first 8 bytes of the BLAKE3 hash. The walk's sets keep this in place of a whole path, and
// two paths with the same value count as one.
uint64_t hash8(std::string_view text) {
  blake3::Digest d = blake3::hash({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  uint64_t v;
  std::memcpy(&v, d.data(), sizeof v);
  return v;
}

// A match waiting to be ranked; lower scores come first. 0 is a name equal to the query, 1 a name
// that starts with it, and 2 any other match, including all matches on whole paths.
struct Scored {
  uint8_t score;
  uint64_t depth;
  Hit hit;
};

// A folder unchanged between snapshots has the same tree at the same path and needs no second
// reading. The path is part of the key because the same tree elsewhere holds other full paths.
struct FolderKey {
  Id16 tree;
  uint64_t path;
  bool operator==(const FolderKey&) const = default;
};
struct FolderKeyHash {
  size_t operator()(const FolderKey& k) const {
    uint64_t v;
    std::memcpy(&v, k.tree.data(), sizeof v);
    return v ^ k.path;
  }
};

// Gathers matches over snapshots given one after another. The first one walked stands for the
// present, and a path is kept as it was first met, so a hit from a later call is one the earlier
// walks didn't find. finish() then settles which of those are really gone.
class Walk {
 public:
  // A limit of 0 is raised to 1.
  Walk(std::vector<std::string> forms, bool path_mode, uint64_t limit)
      : forms_(std::move(forms)), path_mode_(path_mode), limit_(std::max<uint64_t>(limit, 1)) {}

  Result<void> snapshot(repo::Repo& repo, const repo::Snapshot& s, bool older, const Stop& stop);
  void trim();
  Found finish(const std::vector<repo::Snapshot>& snapshots);
  std::optional<Error> first_failure() const { return first_failure_; }
  uint64_t folders_read() const { return folders_read_; }

 private:
  bool matches(std::string_view lowered) const {
    return std::any_of(forms_.begin(), forms_.end(), [&](const std::string& f) {
      return lowered.find(f) != std::string_view::npos;
    });
  }
  void add_hit(std::string path, const tree::Node& node, const repo::Snapshot& s, bool deleted);

  std::vector<std::string> forms_;
  bool path_mode_;
  uint64_t limit_;
  std::vector<Scored> hits_;
  // Counts each distinct match, also those that trim() drops later.
  uint64_t total_ = 0;
  uint64_t folders_read_ = 0;
  uint64_t folders_unread_ = 0;
  std::optional<Error> first_failure_;
  std::unordered_set<FolderKey, FolderKeyHash> walked_;
  std::unordered_set<uint64_t> hit_paths_;
  // Holds the lower-cased name of the current node; add_hit reads it to score, so it must be set
  // before the call.
  std::string scratch_;
};

void Walk::add_hit(std::string path, const tree::Node& node, const repo::Snapshot& s,
                   bool deleted) {
  // A path is one hit per kind: a file that a folder of its name replaced
  // (or the other way round) is a match of its own, not hidden behind what
  // the path holds now. A name never ends in "/", so the keys can't meet.
  const bool dir = std::holds_alternative<tree::Folder>(node.kind);
  if (!hit_paths_.insert(hash8(dir ? path + "/" : path)).second) return;
  ++total_;
  uint8_t score = 2;
  if (!path_mode_) {
    for (const std::string& f : forms_) {
      // The best score over all forms wins: once a form gives 0, no other can raise it.
      if (scratch_ == f) score = 0;
      else if (score > 1 && std::string_view(scratch_).starts_with(f)) score = 1;
    }
  }
  uint64_t depth = static_cast<uint64_t>(std::count(path.begin(), path.end(), '/')) + 1;
  Hit hit{.path = std::move(path),
          .dir = dir,
          .size = node.size,
          .mtime_ns = node.mtime,
          .seq = s.seq,
          .time = s.time_unix,
          .deleted = deleted,
          .left = false,
          .away = false,
          .kind_changed = false};
  hits_.push_back({score, depth, std::move(hit)});
  // Hits are cut back now and then so memory stays bounded: a limit of 50 trims at 1024 hits, a
  // limit of 1000 at 2000. The test keeps the doubling from overflowing.
  uint64_t doubled = limit_ > UINT64_MAX / 2 ? UINT64_MAX : 2 * limit_;
  if (hits_.size() >= std::max<uint64_t>(1024, doubled)) trim();
}

Result<void> Walk::snapshot(repo::Repo& repo, const repo::Snapshot& s, bool older,
                            const Stop& stop) {
  std::vector<std::pair<Id16, std::string>> stack;
  for (const repo::Root& root : s.roots) {
    // Trailing slashes go because each child adds its own: the root "/" becomes "", and its entry
    // "etc" becomes "/etc".
    std::string path = root.path;
    while (path.ends_with('/')) path.pop_back();
    stack.emplace_back(root.tree, std::move(path));
  }
  std::string lowered_path;
  while (!stack.empty()) {
    auto [tree_id, folder] = std::move(stack.back());
    stack.pop_back();
    FL_CHECK(stop());
    // Marked before loading, so a tree that fails is counted once and not tried again at the same
    // path in later snapshots.
    if (!walked_.insert({tree_id, hash8(folder)}).second) continue;
    Result<tree::Tree> tree = [&] {
      // The lock is held for one load only, so whoever needs it for writing can get in between
      // folders.
      ReaderLock hold(repo.work_lock());
      return repo.load_tree(tree_id);
    }();
    if (!tree) {
      ++folders_unread_;
      if (!first_failure_) first_failure_ = tree.error();
      continue;
    }
    ++folders_read_;
    for (const tree::Node& node : tree->nodes) {
      std::string full = folder + "/" + node.name;
      lowercase_name(node.name, scratch_);
      bool hit;
      if (path_mode_) {
        std::string name_lowered = scratch_;
        lowercase_name(full, lowered_path);
        // Here the whole path is searched, so everything below a matching folder matches too.
        hit = matches(lowered_path);
        scratch_ = std::move(name_lowered);
      } else {
        hit = matches(scratch_);
      }
      if (hit) add_hit(full, node, s, older);
      if (const auto* sub = std::get_if<tree::Folder>(&node.kind)) {
        // The path is moved away here, so this has to come after add_hit has had its copy.
        stack.emplace_back(sub->tree, std::move(full));
      }
    }
  }
  return {};
}

void Walk::trim() {
  std::stable_sort(hits_.begin(), hits_.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.hit.deleted != b.hit.deleted) return !a.hit.deleted;
    if (a.depth != b.depth) return a.depth < b.depth;
    return a.hit.path < b.hit.path;
  });
  if (hits_.size() > limit_) hits_.resize(limit_);
}

Found Walk::finish(const std::vector<repo::Snapshot>& snapshots) {
  // Cutting to the limit first means the disk is asked about no more hits than will be returned.
  trim();
  for (Scored& s : hits_) {
    if (!s.hit.deleted) continue;
    struct stat st {};
    // The link itself is looked at, so a saved link whose target is gone still counts as being
    // there.
    if (::lstat(s.hit.path.c_str(), &st) == 0) {
      // What is there now isn't what was saved when one is a folder and
      // the other isn't: the saved one is neither still here nor deleted.
      if (S_ISDIR(st.st_mode) != s.hit.dir) {
        s.hit.kind_changed = true;
      } else {
        s.hit.left = true;
      }
    } else {
      s.hit.away = drive_away(snapshots, s.hit.path);
    }
    s.hit.deleted = !(s.hit.left || s.hit.away || s.hit.kind_changed);
  }
  // Hits that turned out not to be deleted now rank higher, so the order has to be made again.
  trim();
  Found found;
  found.total = total_;
  found.folders_read = folders_read_;
  found.folders_unread = folders_unread_;
  for (Scored& s : hits_) found.hits.push_back(std::move(s.hit));
  return found;
}

std::vector<std::string> query_forms(std::string_view trimmed) {
  std::vector<std::string> forms{std::string(trimmed)};
  // Saved names are lower-cased but not normalised, so the query is tried composed and decomposed:
  // an accented letter may be saved as one character or as a letter and a combining mark. For
  // plain ASCII the forms are equal and become one below.
  for (int form : {UTF8PROC_COMPOSE, UTF8PROC_DECOMPOSE}) {
    if (std::optional<std::string> f = normalised(trimmed, form)) forms.push_back(*f);
  }
  for (std::string& f : forms) {
    std::string lowered;
    lowercase_name(f, lowered);
    f = std::move(lowered);
  }
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

}  // namespace

// A byte that isn't UTF-8 stands for a character of its own, at the top of
// the last private-use plane, so that two names differing only in such
// bytes stay apart: a name typed back as shown ("caf\xe9") finds its own
// file, not every name with some other bad byte in that place.
void lowercase_name(std::string_view name, std::string& scratch) {
  if (ascii::is_pure(name)) {
    scratch.assign(name);
    for (char& c : scratch) c = ascii::lower(c);
    return;
  }
  // Bad bytes are 0x80 or more, so they map to 0x10FF80 up to 0x10FFFF, the last code point there
  // is: 0xe9 becomes 0x10FFE9.
  constexpr char32_t kBadByteBase = 0x10FF00;
  scratch.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  size_t text = 0;  // where the well-formed run under way began
  auto lower_text = [&](size_t end) {
    if (end > text) scratch += unicode::to_lower(name.substr(text, end - text));
  };
  for (size_t at = 0; at < name.size();) {
    if (const size_t length = utf8::sequence(bytes + at, name.size() - at); length != 0) {
      at += length;
      continue;
    }
    lower_text(at);
    utf8::append(scratch, kBadByteBase + bytes[at]);
    text = ++at;
  }
  lower_text(name.size());
}

Result<Found> search(repo::Repo& repo, const std::vector<repo::Snapshot>& snapshots,
                     std::string_view query, uint64_t limit, const Stop& stop) {
  std::string_view trimmed = unicode::trim_white_space(query);
  if (trimmed.empty()) return fail("say what to look for");
  // A slash in the query makes the search look at whole paths instead of names.
  Walk walk(query_forms(trimmed), trimmed.find('/') != std::string_view::npos, limit);
  for (size_t i = 0; i < snapshots.size(); ++i) {
    // Everything after the first snapshot is walked as older, so the caller's order decides what
    // may be reported as deleted.
    FL_CHECK(walk.snapshot(repo, snapshots[i], i != 0, stop));
  }
  walk.trim();
  // A read error ends the search only when no folder could be read at all; otherwise the hits are
  // returned with the number of unread folders.
  if (walk.folders_read() == 0 && walk.first_failure()) return fail(*walk.first_failure());
  return walk.finish(snapshots);
}

}  // namespace ferrolune::history
