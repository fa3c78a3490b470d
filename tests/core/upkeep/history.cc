/*
 * Turns maps of paths and contents into stored snapshots, and reads them back. A pass cuts
 * contents into chunks, encodes folders from the leaves up, and puts whatever the index lacks into
 * packs; an index segment then records those packs, and the snapshot naming the root tree is saved
 * last. The smaller helpers do single steps of this, so a test can store chunks or trees without a
 * whole pass. Packs go straight to `plain`, while segments and snapshots go through `repo`, and
 * `seq_` numbers the snapshots of both saving methods.
 */
#include "tests/core/upkeep/history.h"

#include <variant>

#include "base/random.h"
#include "core/pack/pack.h"
#include "core/store/store.h"
#include "tests/core/pack/pack_test_util.h"

namespace ferrolune::retention::testing {
namespace {

struct Pending {
  std::optional<pack::PackBuilder> builder;
  std::vector<index::SegmentPack> done;
  std::vector<Bytes> bytes;
};

// A directory still being assembled, before it has an id; `tree::Folder` is the encoded form that
// refers to a subtree by id.
struct Folder {
  std::map<std::string, Folder> folders;
  std::map<std::string, tree::Node> files;
};

}  // namespace

Bytes noise(size_t n) {
  Bytes b(n);
  random::fill(b);
  if (!b.empty() && b[0] == 0) b[0] = 1;
  return b;
}

repo::Snapshot HistoryTest::backup(const Files& files, uint64_t time, std::string owner) {
  // Every lookup in `idx` comes before write_segment below, so "already stored" means stored
  // before this pass.
  const index::Index& idx = *repo->index();
  std::map<Id16, Bytes> new_chunks;
  std::vector<std::pair<Id16, Bytes>> new_trees;
  Folder top;
  for (const auto& [path, content] : files) {
    tree::File file;
    // With 16384-byte chunks, 49159 bytes are cut at 0, 16384, 32768 and 49152, the last chunk
    // holding 7 bytes. Empty content gives a file with no chunks.
    for (size_t at = 0; at < content.size(); at += kChunk) {
      Bytes chunk(content.begin() + at, content.begin() + std::min(content.size(), at + kChunk));
      const Id16 id = ferrolune::testing::blob_id_of(keys, chunk);
      file.chunks.push_back({id, static_cast<uint32_t>(chunk.size())});
      // The file refers to the chunk whether or not it is new. Keying by id stores a chunk
      // repeated within the pass once.
      if (!idx.get(id)) new_chunks.emplace(id, std::move(chunk));
    }
    Folder* f = &top;
    std::string rest = path;
    // For "a/b/c" this steps into `a`, then `b`, and leaves "c" as the file name.
    for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest = rest.substr(slash + 1))
      f = &f->folders[rest.substr(0, slash)];
    f->files[rest] = tree::Node{.name = rest, .kind = file, .mode = 0100644,
                                .size = content.size(), .xattrs = {}};
  }
  // Subfolders are encoded first because a folder's bytes hold its children's ids. The count
  // covers files at all depths. It is a std::function so that it can call itself.
  std::function<tree::Node(const std::string&, const Folder&)> encode_folder =
      [&](const std::string& name, const Folder& f) {
        std::vector<tree::Node> nodes;
        uint64_t count = f.files.size();
        for (const auto& [n, node] : f.files) nodes.push_back(node);
        for (const auto& [n, sub] : f.folders) {
          nodes.push_back(encode_folder(n, sub));
          count += std::get<tree::Folder>(nodes.back().kind).files;
        }
        // Files were pushed before folders, so they need merging into one name order before the
        // bytes are hashed into the id.
        tree::sort_by_name(nodes);
        Bytes encoded;
        tree::encode(nodes, encoded);
        const Id16 id = tree::tree_id(keys, encoded);
        // An unchanged folder encodes to an id already indexed; adding only `c/three` to an
        // earlier backup therefore stores two trees, `c` and the root.
        if (!idx.get(id)) new_trees.emplace_back(id, std::move(encoded));
        return tree::Node{.name = name, .kind = tree::Folder{id, count}, .mode = 040755,
                          .xattrs = {}};
      };
  const Id16 root = std::get<tree::Folder>(encode_folder("", top).kind).tree;

  std::vector<index::SegmentPack> segment;
  if (!new_chunks.empty()) {
    segment.push_back(put_pack(pack::Tier::Hot, pack::BlobKind::Data,
                               {new_chunks.begin(), new_chunks.end()}));
  }
  if (!new_trees.empty()) {
    segment.push_back(put_pack(pack::Tier::Meta, pack::BlobKind::Tree, new_trees));
  }
  // A pass over unchanged files writes no pack and no segment, only the snapshot.
  if (!segment.empty()) {
    EXPECT_TRUE(repo->write_segment(segment));
  }

  repo::Snapshot s = make(++seq_, owner);
  s.time_unix = time;
  s.roots = {repo::Root{"/home/anna", root, std::nullopt}};
  auto saved = repo->save_named(s);
  EXPECT_TRUE(saved) << saved.error().full();
  return s;
}

// The caller must pass the returned record to write_segment, since nothing here touches the index.
index::SegmentPack HistoryTest::put_pack(pack::Tier tier, pack::BlobKind kind,
                                         const std::vector<std::pair<Id16, Bytes>>& blobs) {
  pack::PackBuilder builder(keys, tier, 0);
  for (const auto& [id, content] : blobs)
    EXPECT_TRUE(builder.add_prepared(id, kind, content, std::nullopt));
  // The pack's id, and so its storage key, is known only once the builder is finished.
  pack::FinishedPack done = std::move(builder).finish();
  control::Control control;
  EXPECT_TRUE(plain->put(store::pack_key(tier, done.id), done.bytes, tier, control));
  return {done.id, tier, done.bytes.size(), done.entries};
}

void HistoryTest::store_chunks(const Bytes& content) {
  std::vector<std::pair<Id16, Bytes>> chunks;
  for (size_t at = 0; at < content.size(); at += kChunk) {
    Bytes chunk(content.begin() + at, content.begin() + std::min(content.size(), at + kChunk));
    // std::move only casts here, so the id is computed while `chunk` still holds its bytes.
    chunks.emplace_back(ferrolune::testing::blob_id_of(keys, chunk), std::move(chunk));
  }
  // The index isn't consulted, so chunks stored before get a second copy in this pack.
  const index::SegmentPack record = put_pack(pack::Tier::Hot, pack::BlobKind::Data, chunks);
  EXPECT_TRUE(repo->write_segment(std::span(&record, 1)));
}

Files HistoryTest::read_back(const repo::Snapshot& snapshot) {
  Files out;
  // A failed ASSERT returns only from the current call of `walk`, so the test is marked failed but
  // the other folders are still read and the result is partial.
  std::function<void(const std::string&, const Id16&)> walk = [&](const std::string& at,
                                                                   const Id16& id) {
    auto tree = repo->load_tree(id);
    ASSERT_TRUE(tree) << tree.error().full();
    for (const tree::Node& node : tree->nodes) {
      const std::string path = at.empty() ? node.name : at + "/" + node.name;
      if (const auto* f = std::get_if<tree::Folder>(&node.kind)) {
        walk(path, f->tree);
      } else if (const auto* file = std::get_if<tree::File>(&node.kind)) {
        // Creates the entry even when there are no chunks, so an empty file still appears in the
        // result.
        Bytes& content = out[path];
        for (const tree::ChunkRef& c : file->chunks) {
          auto blob = repo->load_blob(c.id);
          ASSERT_TRUE(blob) << path << ": " << blob.error().full();
          content.insert(content.end(), blob->begin(), blob->end());
        }
      }
    }
  };
  // Starting from "" leaves out the root's own path, so the keys match those given to backup().
  for (const repo::Root& root : snapshot.roots) walk("", root.tree);
  return out;
}

Id16 HistoryTest::store_tree(std::vector<tree::Node> nodes) {
  tree::sort_by_name(nodes);
  Bytes encoded;
  tree::encode(nodes, encoded);
  const Id16 id = tree::tree_id(keys, encoded);
  const index::SegmentPack record =
      put_pack(pack::Tier::Meta, pack::BlobKind::Tree, {{id, std::move(encoded)}});
  EXPECT_TRUE(repo->write_segment(std::span(&record, 1)));
  return id;
}

repo::Snapshot HistoryTest::save_root(const Id16& root, uint64_t time) {
  repo::Snapshot s = make(++seq_);
  s.time_unix = time;
  s.roots = {repo::Root{"/home/anna", root, std::nullopt}};
  EXPECT_TRUE(repo->save_named(s));
  return s;
}

std::vector<std::string> HistoryTest::keys_under(std::string_view prefix) {
  std::vector<std::string> out;
  const std::vector<store::ObjectInfo> listed = plain->list(prefix).value();
  for (const store::ObjectInfo& o : listed) out.push_back(o.key);
  return out;
}

std::vector<std::string> HistoryTest::contents() {
  std::vector<std::string> all;
  for (const char* prefix : {"snapshots/", "index/", "packs/"}) {
    const std::vector<std::string> keys = keys_under(prefix);
    all.insert(all.end(), keys.begin(), keys.end());
  }
  return all;
}

}  // namespace ferrolune::retention::testing
