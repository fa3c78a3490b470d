// Trees: the saved listing of one folder, stored as a blob.
//
// A tree is one node per entry of the folder, sorted by name in plain byte
// order (unsigned bytes, a name before the longer names it begins). Each node
// is a file with its chunks, a folder with the id of its own tree, or a
// symbolic link with its target, together with the entry's mode, size,
// times, file id and extended attributes.
//
// Encoded form (compact encoding): the count of nodes, then per node its
// name (byte string), its kind (variant index 0 file, 1 folder, 2 link, then
// the variant's fields), mode (u32), size (u64), mtime and ctime (signed,
// nanoseconds since 1970), file id (u64) and extended attributes (a list of
// pairs: name as a text string, value as a byte string). A tree's id is its
// blob id: the first 16 bytes of BLAKE3 keyed_hash(blob-id subkey, encoded
// tree), so identical listings are stored once. The layout is part of the
// storage format and must never change.
//
// Names, link targets and attribute values are bytes held in std::string; no
// character set is assumed. Attribute names must be valid UTF-8 to be read.
//
// Plain values and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "core/compact/compact.h"

namespace ferrolune::keys {
class Keys;
}

namespace ferrolune::tree {

// The mark the backup engine puts on a file whose content kept changing
// while it was read; it is not an attribute of the user's file.
inline constexpr std::string_view kNotWhole = "com.ferrolune.not-whole";

// One chunk of a file's content.
struct ChunkRef {
  Id16 id{};         // the chunk's blob id
  uint32_t len = 0;  // the chunk's length in bytes
  bool operator==(const ChunkRef&) const = default;
};

// The file's content is its chunks' contents in order; empty for 0 bytes.
struct File {
  std::vector<ChunkRef> chunks;
  bool operator==(const File&) const = default;
};

struct Folder {
  Id16 tree{};         // the id of the folder's own tree
  uint64_t files = 0;  // files in it and in every folder beneath it
  bool operator==(const Folder&) const = default;
};

struct Link {
  std::string target;  // exactly as read, not resolved
  bool operator==(const Link&) const = default;
};

// The variants in their encoded order.
using Kind = std::variant<File, Folder, Link>;

// An extended attribute: its name (UTF-8 text) and its value (bytes).
using Xattr = std::pair<std::string, std::string>;

struct Node {
  std::string name;  // the entry's name, without any path
  Kind kind;
  uint32_t mode = 0;  // file type bits and the 12 permission bits
  uint64_t size = 0;  // file: its bytes; folder: all file bytes beneath; link: 0
  int64_t mtime = 0;  // nanoseconds since 1970-01-01 00:00 UTC
  int64_t ctime = 0;  // the same unit
  uint64_t file_id = 0;
  std::vector<Xattr> xattrs;  // in the order read; empty for links

  // False when the node carries the not-whole mark.
  bool is_whole() const;
  bool operator==(const Node&) const = default;
};

struct Tree {
  std::vector<Node> nodes;  // sorted by name, one per entry

  // The node named exactly `name`, or null. Relies on the sort order.
  const Node* find(std::string_view name) const;
  // The node a person means by `typed`: the one named exactly that, else,
  // when none is, the one whose name is shown as `typed` (base/visible.h),
  // so that a name copied from the screen finds its entry. Or null.
  const Node* find_typed(std::string_view typed) const;
  bool operator==(const Tree&) const = default;
};

// Plain byte order of names: unsigned bytes, a prefix before its extensions.
bool name_less(std::string_view a, std::string_view b);

// Puts nodes in the order a tree holds them.
void sort_by_name(std::vector<Node>& nodes);

// Appends the encoded node list, count first. Never fails.
void encode(std::span<const Node> nodes, Bytes& out);

// Read `count` nodes, or `count` chunk refs, after the caller read the count.
Result<std::vector<Node>> decode(compact::Reader& in, uint64_t count);
Result<std::vector<ChunkRef>> decode_chunks(compact::Reader& in, uint64_t count);

// A whole encoded tree: the count, then the nodes; bytes after are ignored.
Result<Tree> read_tree(ByteView encoded);

// The id of a tree from its encoded bytes (count included).
Id16 tree_id(const keys::Keys& keys, ByteView encoded);

}  // namespace ferrolune::tree
