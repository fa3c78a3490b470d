// Histories of snapshots made through the library as a pass would make
// them: chunks into hot packs, trees into a meta pack, one index segment
// and one snapshot object per pass, on a local-folder store behind a
// fault-injecting one. Files are given as paths ("a/b.txt") and contents;
// chunks are cut at fixed lengths, so a file that did not change is stored
// once however many snapshots hold it.
#pragma once

#include <map>
#include <string>

#include "tests/core/repo/handle_fixture.h"

namespace ferrolune::retention::testing {

using Files = std::map<std::string, Bytes>;

class HistoryTest : public repo::testing::HandleTest {
 protected:
  static constexpr size_t kChunk = 16 * 1024;

  // One pass over `files`, saved as a snapshot dated `time` of `owner`
  // (this computer when empty).
  repo::Snapshot backup(const Files& files, uint64_t time, std::string owner = "");
  // A tree of the given nodes, packed, stored and indexed on its own.
  Id16 store_tree(std::vector<tree::Node> nodes);
  // The chunks of `content`, as backup() cuts them, in a hot pack of their
  // own, stored and indexed with no snapshot: what a pass that failed
  // leaves, or one that stored the chunks again.
  void store_chunks(const Bytes& content);
  // The blobs in one new pack of the tier, put into storage; its segment
  // record.
  index::SegmentPack put_pack(pack::Tier tier, pack::BlobKind kind,
                              const std::vector<std::pair<Id16, Bytes>>& blobs);
  // A snapshot of one root tree, saved.
  repo::Snapshot save_root(const Id16& root, uint64_t time);
  // Every file of the snapshot read back through the handle.
  Files read_back(const repo::Snapshot& snapshot);
  // Stored objects under a prefix.
  std::vector<std::string> keys_under(std::string_view prefix);
  // Everything a prune could delete or rewrite.
  std::vector<std::string> contents();

  uint64_t seq_ = 0;
};

// Random bytes whose first byte is never zero.
Bytes noise(size_t n);

}  // namespace ferrolune::retention::testing
