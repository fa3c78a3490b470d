/*
 * Puts folders from disk, or nodes built by hand, into a repo, and reads folders on disk back into
 * maps that compare as a whole. Contents become blobs that go through a Packer, which gives back
 * the ids that nodes, parent folders and roots then refer to, so children are saved before the
 * folder that names them. A Packer has to be finished before its blobs count as saved: that stores
 * the packs still open and commits the index. Only then is a snapshot naming the root trees
 * written.
 */
#include "tests/core/restore/saved_tree.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/random.h"
#include "core/pack/pack.h"
#include "core/pack/zstd_codec.h"
#include "core/select/leftover.h"
#include "core/select/xattr.h"
#include "platform/read_file.h"
#include "tests/core/repo/handle_fixture.h"

namespace ferrolune::restore::testing {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string random_text(size_t n) {
  std::string s(n, '\0');
  random::fill({reinterpret_cast<uint8_t*>(s.data()), s.size()});
  return s;
}

std::vector<std::string> leftovers_under(const fs::path& top) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    if (is_leftover_name(e.path().filename().string())) found.push_back(e.path().string());
  }
  return found;
}

namespace {

// The kind of blob plays no part in the id: equal content under the same keys is taken as the same
// blob, which is what lets Packer::add skip repeats.
Id16 blob_id(const keys::Keys& keys, std::string_view content) {
  return tree::tree_id(keys, ByteView(reinterpret_cast<const uint8_t*>(content.data()),
                                      content.size()));
}

// Returns void and fills `out` because ASSERT_EQ can only be used in a void function. A failed
// assertion leaves just the current call, so the callers above it carry on with their own entries.
void walk_into(const fs::path& top, const fs::path& at, std::map<std::string, Entry>& out) {
  for (const fs::directory_entry& e : fs::directory_iterator(at)) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0) << e.path();
    Entry entry;
    entry.mode = st.st_mode;
    // A link keeps only its mode and target; time and attributes stay at their defaults, so two
    // links made at different moments still compare equal.
    if (S_ISLNK(st.st_mode)) {
      entry.kind = 'l';
      entry.content = fs::read_symlink(e.path()).string();
    } else {
      entry.mtime = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
      for (const auto& [name, value] : xattr::sys::read_marked(e.path()).attributes) {
        if (name.starts_with("user.")) entry.xattrs.emplace_back(name, value);
      }
      if (S_ISDIR(st.st_mode)) {
        entry.kind = 'd';
        walk_into(top, e.path(), out);
      } else {
        // Set for non-folders only: the size lstat gives for a folder depends on the filesystem,
        // not on what a restore wrote.
        entry.size = static_cast<uint64_t>(st.st_size);
        entry.content = read_all(e.path());
      }
    }
    // With top /a, the file /a/b/c is stored under "b/c". `top` itself gets no entry, so its own
    // mode and time are not compared.
    out[e.path().lexically_relative(top).string()] = std::move(entry);
  }
}

}  // namespace

std::map<std::string, Entry> walk(const fs::path& top) {
  std::map<std::string, Entry> out;
  walk_into(top, top, out);
  return out;
}

// Packs blobs once each: data blobs into packs of the data tier, trees into
// meta packs, each pack stored and indexed as soon as it is finished.
struct SavedBackup::Packer {
  Packer(SavedBackup& t, const SaveOptions& o)
      : test(t), options(o) {
    data.emplace(t.keys, o.data_tier, o.pack_target);
    meta.emplace(t.keys, pack::Tier::Meta, o.pack_target);
  }

  Id16 add(std::string_view content, pack::BlobKind kind) {
    Id16 id = blob_id(test.keys, content);
    // The index knows blobs of packs already flushed, also by earlier packers; `known` covers
    // those still waiting in an open builder. Either one means the id can be used without adding
    // the content again.
    if (test.repo->index()->get(id) || !known.insert(id).second) return id;
    std::optional<pack::PackBuilder>& b = kind == pack::BlobKind::Tree ? meta : data;
    ByteView bytes(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    EXPECT_TRUE(b->add_prepared(id, kind, bytes, pack::maybe_compress(bytes, true)));
    // Checked after adding, so the last blob may take a pack past the target.
    if (b->size() >= options.pack_target) flush(b);
    return id;
  }
  // Reads the tier first, because finish() consumes the builder, and puts a fresh builder in place
  // before the early return, so `b` can be added to again even when there was nothing to store.
  void flush(std::optional<pack::PackBuilder>& b) {
    pack::Tier tier = b->tier();
    pack::FinishedPack done = std::move(*b).finish();
    b.emplace(test.keys, tier, options.pack_target);
    if (done.entries.empty()) return;
    control::Control control;
    // Stored before it is indexed, so the index does not name a pack whose put failed. It goes to
    // `plain`, below the thawing and faulty layers, so neither of those sees the write.
    ASSERT_TRUE(test.plain->put(store::pack_key(tier, done.id), done.bytes, tier, control));
    index::SegmentPack record{done.id, tier, done.bytes.size(), done.entries};
    ASSERT_TRUE(test.repo->index()->add_pack(record, true));
    if (options.segments) {
      ASSERT_TRUE(test.repo->write_segment(std::vector{record}));
    }
  }
  // Stores whatever is left in packs that never reached the target; without this, small saves
  // would leave their blobs only in memory.
  void finish() {
    flush(data);
    flush(meta);
    ASSERT_TRUE(test.repo->index()->commit());
  }

  SavedBackup& test;
  // Held by reference: the options must outlive the packer.
  const SaveOptions& options;
  std::optional<pack::PackBuilder> data, meta;
  std::set<Id16> known;
};

SavedBackup::SavedBackup() {
  fs::create_directory(dir / "backup");
  plain = store::local::open(dir / "backup", false);
  thawing = std::make_shared<ThawingStore>(plain);
  // The layers, from outside in, are faulty, thawing, plain. The repo works through the outermost,
  // while tests can reach each layer through its own member.
  store = std::make_shared<ferrolune::testing::FaultyStore>(thawing);
  repo = repo::Repo::init(store, repo::testing::copy_of(keys), state).value();
}

SavedBackup::~SavedBackup() = default;

// Saves everything below `folder` first, then the folder's own tree, and returns that tree's id.
// `files` is added to, not reset, so callers start it at 0. Links and folders are not counted: two
// files, a link and a subfolder holding three files add 5.
Id16 SavedBackup::save_folder(Packer& packer, const fs::path& folder, uint64_t& files) {
  std::vector<tree::Node> nodes;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    struct stat st {};
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    tree::Node n{.name = e.path().filename().string(), .kind = tree::File{}, .xattrs = {}};
    n.mode = st.st_mode;
    n.mtime = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
    n.ctime = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
    n.file_id = st.st_ino;
    if (S_ISLNK(st.st_mode)) {
      n.kind = tree::Link{fs::read_symlink(e.path()).string()};
    } else {
      n.xattrs = xattr::sys::read_marked(e.path()).attributes;
      if (S_ISDIR(st.st_mode)) {
        uint64_t below = 0;
        Id16 id = save_folder(packer, e.path(), below);
        n.kind = tree::Folder{id, below};
        files += below;
      } else {
        std::string content = read_all(e.path());
        tree::File file;
        // 600 KiB with the default chunk gives pieces of 256, 256 and 88 KiB; an empty file gives
        // no chunks. The chunk length must be above zero or the loop would not advance.
        for (size_t at = 0; at < content.size(); at += packer.options.chunk) {
          std::string_view chunk = std::string_view(content).substr(at, packer.options.chunk);
          file.chunks.push_back({packer.add(chunk, pack::BlobKind::Data),
                                 static_cast<uint32_t>(chunk.size())});
        }
        n.size = content.size();
        n.kind = std::move(file);
        ++files;
      }
    }
    nodes.push_back(std::move(n));
  }
  // Directory iteration has no fixed order; sorting makes the same entries encode the same way
  // whatever order they were read in.
  tree::sort_by_name(nodes);
  Bytes encoded;
  tree::encode(nodes, encoded);
  return packer.add(std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()),
                    pack::BlobKind::Tree);
}

repo::Snapshot SavedBackup::save(const std::vector<std::pair<fs::path, std::string>>& folders,
                                 const SaveOptions& options, std::string install,
                                 std::string host) {
  // One packer serves all the folders, so content they share is packed once.
  Packer packer(*this, options);
  std::vector<repo::Root> roots;
  for (const auto& [folder, saved_as] : folders) {
    uint64_t files = 0;
    roots.push_back({saved_as, save_folder(packer, folder, files), std::nullopt});
  }
  packer.finish();
  return save_roots(std::move(roots), std::move(install), std::move(host));
}

repo::Snapshot SavedBackup::save_roots(std::vector<repo::Root> roots, std::string install,
                                       std::string host, uint64_t time) {
  repo::Snapshot s;
  s.id = random::new_name();
  s.seq = next_seq++;
  // A time of 0 means one derived from the sequence number, an hour per snapshot: seq 1 gives
  // 1'700'003'600, and later saves get later times.
  s.time_unix = time ? time : 1'700'000'000 + s.seq * 3600;
  s.host = std::move(host);
  s.install = install.empty() ? repo->computer_id() : std::move(install);
  s.roots = std::move(roots);
  s.tool = "ferrolune test";
  EXPECT_TRUE(repo->save_named(s));
  return s;
}

// Uses a packer of its own, finished before returning, so the id can go straight into a parent
// node or a root.
Id16 SavedBackup::put_tree(std::vector<tree::Node> nodes) {
  SaveOptions options;
  Packer packer(*this, options);
  tree::sort_by_name(nodes);
  Bytes encoded;
  tree::encode(nodes, encoded);
  Id16 id = packer.add(
      std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()),
      pack::BlobKind::Tree);
  packer.finish();
  return id;
}

// Content of any length goes into one chunk, unlike in save_folder; empty content gets none. The
// blob is stored by the time the node is returned, but the node belongs to no tree until put_tree
// is given it.
tree::Node SavedBackup::file_node(std::string name, std::string_view content, int64_t mtime) {
  SaveOptions options;
  Packer packer(*this, options);
  tree::File file;
  if (!content.empty()) {
    file.chunks.push_back(
        {packer.add(content, pack::BlobKind::Data), static_cast<uint32_t>(content.size())});
  }
  packer.finish();
  return tree::Node{.name = std::move(name), .kind = std::move(file), .mode = 0100644,
                    .size = content.size(), .mtime = mtime, .xattrs = {}};
}

}  // namespace ferrolune::restore::testing
