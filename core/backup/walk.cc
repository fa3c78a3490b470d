// The folder walk: one folder becomes one stored tree. Entries of a folder
// are judged in parallel on the pass's pool; a folder entry walks its own
// folder from the worker that runs it, so idle workers steal from any level.
// Outcomes are kept in listing order and sorted by name bytes before the
// tree is encoded, so a tree's id does not depend on scheduling.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <oneapi/tbb/parallel_for.h>

#include <memory>
#include <unordered_set>

#include "base/sync_point.h"
#include "core/backup/fallbacks.h"
#include "core/backup/run.h"
#include "core/select/reasons.h"
#include "core/select/xattr.h"
#include "platform/fd.h"

namespace ferrolune::backup {

// Built by context_of before the entries are judged and handed to them as const, so the parallel
// calls of entry() read it without a lock.
struct FolderContext {
  std::filesystem::path path;
  // Empty when the folder has no earlier tree or that tree couldn't be loaded; the entries are
  // then judged as if new.
  std::optional<tree::Tree> base;
  excludes::Names names;
  std::unordered_set<std::string> busy;
  // The reason of the skipped folder being walked for the sake of something included below it;
  // empty in an ordinary folder.
  std::optional<std::string> inside_excluded;
  // Handed down to the folders below. It turns off both the trust in stored attributes
  // (marks_held) and the shortcut for unchanged folders (folder_unchanged).
  bool marks_changed = false;
};

namespace {

// Mask with this and compare the whole value: the types share bits, so testing a link (0xA000) for
// the bit of a plain file (0x8000) would succeed.
constexpr uint32_t kTypeBits = 0xF000;
constexpr uint32_t kFileType = 0x8000;
constexpr uint32_t kFolderType = 0x4000;
constexpr uint32_t kLinkType = 0xA000;

using Listed = std::vector<std::pair<std::string, listing::Stat>>;

// The change time is compared as well because a program can set the modification time back after
// writing. The file id catches another file put in place under the same name.
bool same_times(const tree::Node& node, const listing::Stat& st) {
  return node.file_id == st.file_id && node.ctime == st.ctime_ns && node.mtime == st.mtime_ns;
}

// Whether a name that marks a folder's exclusion came, went or changed.
bool marks_moved(const Listed& listed, const tree::Tree& base) {
  for (std::string_view mark : {".gitignore", "pyvenv.cfg", "Gemfile.lock", ".git"}) {
    const listing::Stat* now = nullptr;
    for (const auto& [name, st] : listed) {
      if (name == mark) now = &st;
    }
    const tree::Node* before = base.find(mark);
    // True when exactly one of the two exists, so the mark came or went.
    if (!now != !before) return true;
    // Size and times are compared for plain files. A `.git` that is a folder counts by coming or
    // going, since its times move with ordinary use of the repository.
    if (now && (now->mode & kTypeBits) == kFileType &&
        (now->size != before->size || now->mtime_ns != before->mtime ||
         now->ctime_ns != before->ctime)) {
      return true;
    }
  }
  return false;
}

// Whether every folder that appeared since the earlier tree opens. One that
// doesn't may be where a vanished folder went (renamed, or moved inside);
// until it can be read, dropping the vanished one would lose its content.
bool new_folders_open(const std::filesystem::path& path, const Listed& listed,
                      const tree::Tree& base) {
  for (const auto& [name, st] : listed) {
    // A name the earlier tree knows is not new, so it can't be where a vanished folder went.
    if ((st.mode & kTypeBits) != kFolderType || base.find(name)) continue;
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir((path / name).c_str()), ::closedir);
    if (!stream) return false;
  }
  return true;
}

}  // namespace

// A folder's node already carries the totals of everything below it, a file counts as one, and
// links hold no content to count.
std::pair<uint64_t, uint64_t> counts_of(const tree::Node& node) {
  if (const auto* folder = std::get_if<tree::Folder>(&node.kind)) return {folder->files, node.size};
  if (std::holds_alternative<tree::File>(node.kind)) return {1, node.size};
  return {0, 0};
}

FolderSummary tree_summary(const Id16& id, const tree::Tree& tree) {
  FolderSummary out{id, 0, 0};
  // One level is enough, as folder nodes carry their own totals: a subfolder of 3 files and 300
  // bytes beside a file of 50 bytes gives 4 files and 350 bytes.
  for (const tree::Node& node : tree.nodes) {
    auto [files, bytes] = counts_of(node);
    out.files += files;
    out.bytes += bytes;
  }
  return out;
}

namespace {

// Reasons that come from a mark the folder carries, which people are told
// about when a folder newly gets one.
bool marked_newly(std::string_view reason) {
  // Reasons are told apart by their exact text, so rewording one where it is produced without
  // changing it here ends the notice.
  return reason == excludes::kCacheTagged || reason == excludes::kTimeMachineExcluded ||
         reason == excludes::kVirtualEnvironment ||
         reason == "build output, ignored by its project";
}

}  // namespace

void Run::note_left_out_file(const std::filesystem::path& path, uint64_t size,
                             const std::string& reason) {
  progress.add(progress.skipped, 1);
  // A file over the size limit is listed as waiting, another one above kProblemSize as a problem;
  // smaller ones are merely counted.
  if (reason == excludes::kTooLarge) {
    progress.waiting(path.string(), size);
  } else if (size > kProblemSize) {
    progress.problem(path.string(), reason);
  }
  if (!config.changed) {
    progress.skip_tally.update([&](excludes::Skips& tally) { tally.add_file(size, reason); });
  }
}

// Keeps a mark that turns up on something already backed up from silently dropping it. An empty
// result means the entry stays in the backup, a reason means it is left out. Entries without an
// earlier node, and reasons that don't go by marks, pass through as they came.
std::optional<std::string> Run::honour_marks(const std::filesystem::path& path,
                                             std::optional<std::string> reason,
                                             const tree::Node* previous) {
  if (!previous || !reason || !excludes::goes_by_marks(*reason)) return reason;
  if (config.honoured_reasons.contains(*reason)) return reason;
  for (const std::filesystem::path& honoured : config.honoured_paths) {
    if (path_within(honoured.native(), path.native())) return reason;
  }
  progress.kept_despite_mark(path.native(), std::move(*reason));
  return std::nullopt;
}

bool Run::ctime_vouches(const std::filesystem::path& path, uint64_t device) {
  auto ask = [&]() -> std::optional<bool> {
    xattr::sys::Vouch v = xattr::sys::ctime_vouches(path, static_cast<dev_t>(device));
    if (v == xattr::sys::Vouch::CannotTell) return std::nullopt;
    return v == xattr::sys::Vouch::Yes;
  };
  // Asked under the lock, so that each device is asked once.
  return trust_by_device.update([&](std::unordered_map<uint64_t, bool>& trust) {
    if (auto it = trust.find(device); it != trust.end()) return it->second;
    std::optional<bool> answer = ask();
    // No answer counts as no for this call but isn't stored, so a later path on the same device
    // may still settle the question.
    if (!answer) return false;
    trust.emplace(device, *answer);
    return *answer;
  });
}

namespace {

// A folder's listing sorted out: the entries whose status was read, the
// names whose status couldn't be, and whether the listing broke off.
struct SortedListing {
  Listed listed;
  std::unordered_set<std::string> unreadable;
  bool cut_short = false;
};

SortedListing sort_listing(const std::filesystem::path& path,
                           std::vector<listing::Entry>& entries, Progress& progress) {
  SortedListing out;
  for (listing::Entry& e : entries) {
    // An entry that is itself an error stands for the listing breaking off, not for one file. What
    // was listed before it is still used.
    if (!e) {
      progress.add(progress.errors, 1);
      progress.unreadable(path.string(), "couldn't list: " + e.error().full());
      out.cut_short = true;
    } else if (!e->status) {
      progress.add(progress.errors, 1);
      progress.unreadable((path / e->name).string(), "couldn't read: " + e->status.error().full());
      // Remembered by name so that carried_over can keep the earlier node instead of taking the
      // entry for deleted.
      out.unreadable.insert(e->name);
    } else {
      out.listed.emplace_back(e->name, *e->status);
    }
  }
  return out;
}

// What the entries of a folder share while they are judged: its earlier
// tree, the names listed, those a database's journal beside them marks busy,
// and whether a name that marks its exclusion moved.
FolderContext context_of(repo::Repo& repo, const BackupConfig& config,
                         const std::filesystem::path& path, std::optional<Id16> base,
                         const Listed& listed, std::optional<std::string> inside_excluded,
                         bool marks_changed) {
  FolderContext folder{path, std::nullopt, {}, {}, std::move(inside_excluded), marks_changed};
  if (base) {
    Result<tree::Tree> before = repo.load_tree(*base);
    // A tree that can't be loaded is no error here: the folder goes on without a base.
    if (before) folder.base = std::move(*before);
  }
  for (const auto& [name, st] : listed) {
    // Names whose status couldn't be read are missing from this set, and carried_over relies on
    // that to find them.
    folder.names.insert(name);
    for (std::string_view end : {"-wal", "-journal"}) {
      // The name must be longer than the ending, or a file called just "-wal" would mark an empty
      // name. "notes.db-wal" marks "notes.db" as busy.
      if (name.size() > end.size() && name.ends_with(end)) {
        folder.busy.insert(name.substr(0, name.size() - end.size()));
      }
    }
  }
  if (config.changed && folder.base && !folder.marks_changed) {
    folder.marks_changed = marks_moved(listed, *folder.base);
  }
  return folder;
}

// The earlier nodes that stand for what can't be seen now: those not listed
// because their status couldn't be read or the listing broke off, and the
// vanished folders when a new folder beside them won't open. Each is
// counted as seen.
std::vector<tree::Node> carried_over(const FolderContext& folder, const SortedListing& sorted,
                                     Progress& progress) {
  // The folder must have a base; dir checks that before calling.
  std::vector<tree::Node> kept;
  std::vector<const tree::Node*> vanished;
  for (const tree::Node& node : folder.base->nodes) {
    if (folder.names.contains(node.name)) continue;
    // After a broken listing a missing name proves nothing, so files and links are kept too, not
    // just folders.
    if (sorted.cut_short || sorted.unreadable.contains(node.name)) {
      kept.push_back(node);
    } else if (std::holds_alternative<tree::Folder>(node.kind)) {
      // Vanished folders wait for the check below. Vanished files and links are dropped here as
      // deleted.
      vanished.push_back(&node);
    }
  }
  // The check opens folders on disk, so it is made only when a folder did vanish.
  if (!vanished.empty() && !new_folders_open(folder.path, sorted.listed, *folder.base)) {
    for (const tree::Node* node : vanished) kept.push_back(*node);
  }
  // These nodes don't go through entry(), which does the counting for listed names; without this
  // the totals would shrink whenever something can't be read.
  for (const tree::Node& node : kept) {
    auto [files, bytes] = counts_of(node);
    progress.add(progress.files_seen, files);
    progress.add(progress.bytes_seen, bytes);
  }
  return kept;
}

}  // namespace

// Gives the stored tree's id and totals. An empty summary means the folder couldn't be listed and
// no earlier tree stands in for it, and the parent then leaves it out. An error ends the pass's
// walk, as each level hands it up.
Result<std::optional<FolderSummary>> Run::dir(const std::filesystem::path& path,
                                              std::optional<Id16> base,
                                              std::optional<std::string> inside_excluded,
                                              bool marks_changed) {
  // Packs no longer reach storage after a failed upload, so walking on would be wasted work.
  if (failed()) return fail("upload failed");
  FL_CHECK(control.checkpoint());
  keep_lease();
  progress.add(progress.folders, 1);

  Result<std::vector<listing::Entry>> listing = listing::sys(path);
  if (!listing) return unlisted(path, base, listing.error());
  const SortedListing sorted = sort_listing(path, *listing, progress);
  const Listed& listed = sorted.listed;
  const FolderContext folder =
      context_of(repo, config, path, base, listed, std::move(inside_excluded), marks_changed);

  // One slot per listed entry, sized beforehand: each task writes its own index, which needs no
  // lock and keeps the listing order.
  std::vector<std::optional<Result<std::optional<tree::Node>>>> outcomes(listed.size());
  tbb::parallel_for(size_t(0), listed.size(), [&](size_t i) {
    FL_SYNC_POINT("walk.entry");
    outcomes[i] = entry(folder, listed[i].first, listed[i].second);
  });

  std::vector<tree::Node> nodes;
  // Carried nodes have names that were not listed and the outcomes below have names that were, so
  // no name enters the tree twice.
  if (folder.base) nodes = carried_over(folder, sorted, progress);
  for (auto& outcome : outcomes) {
    // The loop above has filled the outer optional of each slot. Inside it is an error, which ends
    // the folder, or an optional node that is empty when the entry was left out. With several
    // errors the first in listing order is returned.
    if (!*outcome) return std::unexpected(std::move(outcome->error()));
    if (**outcome) nodes.push_back(std::move(***outcome));
  }
  return store_folder(std::move(nodes));
}

std::optional<FolderSummary> Run::unlisted(const std::filesystem::path& path,
                                           std::optional<Id16> base, const Error& error) {
  progress.add(progress.errors, 1);
  progress.unreadable(path.string(), why_unreadable(error));
  if (!base) return std::nullopt;
  Result<tree::Tree> before = repo.load_tree(*base);
  if (!before) return std::nullopt;
  // Returning the earlier id keeps the parent pointing at the tree already stored, so a folder
  // that can't be opened today doesn't lose its content from the backup.
  return tree_summary(*base, *before);
}

Result<std::optional<FolderSummary>> Run::store_folder(std::vector<tree::Node> nodes) {
  // Must come before encoding: the id is made from the encoded bytes, so another order of the same
  // nodes would give another id and a second copy of the tree.
  tree::sort_by_name(nodes);
  Bytes encoded;
  tree::encode(nodes, encoded);
  const Id16 id = tree::tree_id(repo.keys(), encoded);
  // An empty node list is stored as well, so an empty folder still has a tree. Subfolders were
  // stored before this point, because their ids are part of the nodes.
  FL_CHECK(add_chunk(meta, id, pack::BlobKind::Tree, encoded, true));
  return std::optional<FolderSummary>(tree_summary(id, tree::Tree{std::move(nodes)}));
}

namespace {

Result<std::string> read_link(const std::filesystem::path& path) {
  std::string target(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return fail_errno("readlink", path);
    // readlink cuts a long target without saying so, so a result that fills the buffer may be
    // incomplete. A target of exactly 4096 bytes is read again with 8192 and then accepted.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Size and attributes are left for the caller to fill in; folder_entry sets both, and a link goes
// without.
tree::Node node_of(const std::string& name, const listing::Stat& st, tree::Kind kind) {
  tree::Node node;
  node.name = name;
  node.kind = std::move(kind);
  node.mode = st.mode;
  node.mtime = st.mtime_ns;
  node.ctime = st.ctime_ns;
  node.file_id = st.file_id;
  return node;
}

// The earlier node under the entry's name, when it is of the entry's kind.
template <class Kind>
const tree::Node* earlier(const tree::Node* base) {
  // A folder that took the name of an earlier file gets null here and is handled as new, which
  // also makes the later std::get on the kind valid.
  return base && std::holds_alternative<Kind>(base->kind) ? base : nullptr;
}

// An earlier node kept as it was, under the name the entry has now.
tree::Node renamed(const tree::Node& node, const std::string& name) {
  tree::Node kept = node;
  kept.name = name;
  return kept;
}

}  // namespace

Result<std::optional<tree::Node>> Run::entry(const FolderContext& folder, const std::string& name,
                                             const listing::Stat& stat) {
  const std::filesystem::path child = folder.path / name;
  const tree::Node* base = folder.base ? folder.base->find(name) : nullptr;
  const uint32_t type = stat.mode & kTypeBits;
  // Inside a skipped folder only the way to an included or kept path is
  // walked; everything else stays left out.
  if (folder.inside_excluded && !config.excludes.holds_included(child)) {
    // Something backed up before is now left out because of the folder around it, which gets
    // reported; new entries are passed over quietly.
    if (base) progress.kept_out(child.string(), *folder.inside_excluded, *base);
    return std::optional<tree::Node>();
  }
  if (type == kLinkType) return link_entry(child, name, stat, base);
  if (type == kFolderType) return folder_entry(folder, name, stat, earlier<tree::Folder>(base));
  // The base goes in unfiltered, as file_entry picks out a file's node itself and hands the
  // unfiltered one on to read_entry.
  if (type == kFileType) return file_entry(folder, name, stat, base);
  return std::optional<tree::Node>();  // FIFOs, sockets and devices hold no file content
}

std::optional<tree::Node> Run::link_entry(const std::filesystem::path& path,
                                          const std::string& name, const listing::Stat& stat,
                                          const tree::Node* base) {
  Result<std::string> target = read_link(path);
  if (!target) {
    progress.add(progress.errors, 1);
    progress.unreadable(path.string(), "couldn't read: " + target.error().full());
    // An unreadable link keeps its earlier node, whatever kind that was; a new one is left out.
    return base ? std::optional(*base) : std::nullopt;
  }
  return node_of(name, stat, tree::Link{std::move(*target)});
}

Result<std::optional<tree::Node>> Run::folder_entry(const FolderContext& folder,
                                                    const std::string& name,
                                                    const listing::Stat& stat,
                                                    const tree::Node* base) {
  using Out = std::optional<tree::Node>;
  const std::filesystem::path child = folder.path / name;
  excludes::FolderAttributes view = marks_held(child, stat, base, folder.marks_changed);
  std::optional<std::string> reason =
      honour_marks(child, config.excludes.check_dir_with(child, folder.names, view), base);
  std::optional<std::string> passed = folder.inside_excluded;
  // Something included inside a skipped folder lifts the skip for itself and what lies below. With
  // `build` left out and `build/keep` included, `build` is walked with its reason passed down,
  // entry() drops its other children, and the reason is reset here for `keep`.
  if (passed && config.excludes.is_included(child)) passed.reset();
  if (reason) {
    // False means nothing included lies inside, so the folder isn't walked at all.
    if (!left_out_folder(child, *reason, base)) return Out();
    passed = reason;
  }
  // Taken as it was, without listing it. The base can't be null past this test, and the totals
  // come from its node since nothing below is visited.
  if (folder_unchanged(folder, child, stat, base)) {
    const uint64_t files = std::get<tree::Folder>(base->kind).files;
    progress.add(progress.files_seen, files);
    progress.add(progress.files_unchanged, files);
    progress.add(progress.bytes_seen, base->size);
    return Out(*base);
  }
  std::optional<Id16> base_id;
  if (base) base_id = std::get<tree::Folder>(base->kind).tree;
  std::optional<FolderSummary> summary =
      FL_TRY(dir(child, base_id, passed, folder.marks_changed));
  if (!summary) return Out();
  tree::Node node = node_of(name, stat, tree::Folder{summary->tree, summary->files});
  node.size = summary->bytes;
  // Attributes already in the view are used, which saves a second read from disk.
  if (view.read) {
    node.xattrs = std::move(view.read->attributes);
  } else {
    node.xattrs = xattr::sys::read_marked(child).attributes;
  }
  return Out(std::move(node));
}

// Fills the view from the earlier node when its attributes can be shown to be current; an empty
// view means they must be read.
excludes::FolderAttributes Run::marks_held(const std::filesystem::path& path,
                                           const listing::Stat& stat, const tree::Node* base,
                                           bool marks_changed) {
  excludes::FolderAttributes view;
  // Equal times show the attributes unchanged only where the file system moves ctime along with
  // them, which is what ctime_vouches settles. It stands last so that the device is asked only
  // after the cheaper tests pass.
  const bool trusted = base && same_times(*base, stat) && !marks_changed &&
                       !config.reread_marks && ctime_vouches(path, stat.device);
  if (!trusted) return view;
  // The flag isn't stored in the node, so it starts as false and is worked out again from the
  // attribute names.
  view.read = xattr::sys::Marked{base->xattrs, false};
  for (const tree::Xattr& x : base->xattrs) {
    if (x.first == xattr::sys::kTimeMachine) view.read->time_machine = true;
  }
  return view;
}

// Returns whether the folder must be walked all the same because something included lies inside.
bool Run::left_out_folder(const std::filesystem::path& path, const std::string& reason,
                          const tree::Node* base) {
  progress.add(progress.skipped, 1);
  const bool holds_included = config.excludes.holds_included(path);
  // A folder still walked for its included parts isn't reported as kept out, since part of it
  // stays in the backup.
  if (base && !holds_included) progress.kept_out(path.string(), reason, *base);
  if (!base && marked_newly(reason)) progress.newly_marked(path.string(), reason);
  // A change-set pass lists the folders it left out where it walked too, so
  // that one newly left out gets counted; its files it doesn't, as nothing
  // tells a file newly left out from one counted before.
  const bool may_hold_repos = config.excludes.may_hold_repos(path, reason);
  progress.skip_tally.update([&](excludes::Skips& tally) {
    tally.folders.push_back({path, reason, may_hold_repos});
  });
  return holds_included;
}

bool Run::folder_unchanged(const FolderContext& folder, const std::filesystem::path& path,
                           const listing::Stat& stat, const tree::Node* base) const {
  // A folder's own times say nothing of changes deeper down, so they don't suffice: the change set
  // must also be there and not touch the path. A pass without one therefore walks every folder it
  // doesn't leave out.
  if (!config.changed || folder.marks_changed || config.changed->touches(path) || !base ||
      !same_times(*base, stat)) {
    return false;
  }
  for (const auto& r : config.changed->rescan) {
    // Below a folder marked for rescan the change set is known to be incomplete, so equal times
    // aren't enough there.
    if (path_within(path.string(), r.string())) return false;
  }
  return true;
}

Result<std::optional<tree::Node>> Run::file_entry(const FolderContext& folder,
                                                  const std::string& name,
                                                  const listing::Stat& stat,
                                                  const tree::Node* base) {
  using Out = std::optional<tree::Node>;
  const std::filesystem::path child = folder.path / name;
  if (!config.changed && name == ".git") {
    progress.skip_tally.update([&](excludes::Skips& tally) { tally.add_git_file(child); });
  }
  const tree::Node* base_file = earlier<tree::File>(base);
  // Judged by path, size and flags first, so that a file ruled out here costs no read of its
  // attributes.
  if (std::optional<std::string> reason = config.excludes.check_file(child, stat.size, stat.flags)) {
    return ruled_out_file(child, name, stat, *reason, base_file);
  }
  const bool busy = consistent::looks_busy(name, folder.busy);
  const bool reusable = stored_whole(base_file, stat);
  // A file whose times haven't moved keeps its stored attributes, unless the config asks for marks
  // to be read again.
  std::vector<tree::Xattr> xattrs = reusable && !config.reread_marks
                                        ? base_file->xattrs
                                        : xattr::sys::read_marked(child).attributes;
  // A reused file passes this check too, as the rules may have changed while the file did not.
  if (std::optional<std::string> reason =
          honour_marks(child, config.excludes.check_attrs(child, xattrs), base_file)) {
    if (base_file) progress.kept_out(child.string(), *reason, *base_file);
    note_left_out_file(child, stat.size, *reason);
    return Out();
  }
  if (reusable) {
    progress.add(progress.files_seen, 1);
    progress.add(progress.bytes_seen, stat.size);
    progress.add(progress.files_unchanged, 1);
    return Out(renamed(*base_file, name));
  }
  // From here the file's content must be read, so a failed upload or a stop is noticed before that
  // work starts.
  if (failed()) return fail("upload failed");
  FL_CHECK(control.checkpoint());
  keep_lease();
  return read_entry(child, name, stat, base, busy, std::move(xattrs));
}

std::optional<tree::Node> Run::ruled_out_file(const std::filesystem::path& path,
                                              const std::string& name,
                                              const listing::Stat& stat,
                                              const std::string& reason,
                                              const tree::Node* base) {
  const bool too_large = reason == excludes::kTooLarge;
  if (base && !too_large) progress.kept_out(path.string(), reason, *base);
  note_left_out_file(path, stat.size, reason);
  // A file that has outgrown the limit keeps its last stored version in the tree. If 1 GB was
  // stored and it is now over the limit, the 1 GB node stays and 1 GB is counted as seen, not the
  // present size.
  if (!too_large || !base) return std::nullopt;
  progress.add(progress.files_seen, 1);
  progress.add(progress.bytes_seen, base->size);
  return renamed(*base, name);
}

bool Run::stored_whole(const tree::Node* base, const listing::Stat& stat) const {
  if (!base || base->size != stat.size || !same_times(*base, stat) || !base->is_whole()) {
    return false;
  }
  for (const tree::ChunkRef& c : std::get<tree::File>(base->kind).chunks) {
    // Matching times aren't enough: each chunk must also be in the index, in a pack that isn't
    // missing. Otherwise the file is read again, which lets the lost content be stored anew. An
    // empty file has no chunks and passes.
    std::optional<index::Loc> loc = repo.index()->get(c.id);
    if (!loc || setup_missing(loc->pack)) return false;
  }
  return true;
}

}  // namespace ferrolune::backup
