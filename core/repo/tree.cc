/*
 * Writes listings of files, folders and links as compact bytes, reads them back, finds entries by
 * name and derives a tree's id. The encoding carries no field names, so each encoder and its
 * decoder must handle the same fields in the same order. Lookups need the nodes in name_less
 * order, which sort_by_name gives and encode merely preserves. The id is a hash of the encoded
 * bytes, so a change of order or format changes it.
 */
#include "core/repo/tree.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/visible.h"
#include "core/crypto/blake3.h"
#include "core/crypto/keys.h"

namespace ferrolune::tree {

namespace {

// File, Folder, Link.
constexpr uint32_t kKinds = std::variant_size_v<Kind>;
// Rough bytes of one node beyond its name, chunks and attributes, so that
// encoding a listing grows the buffer about once.
constexpr size_t kNodeGuess = 48;
constexpr size_t kChunkBytes = 16 + 5;

std::string owned(ByteView b) { return std::string(as_text(b)); }

void encode_kind(compact::Writer& w, const Kind& kind) {
  // The variant's index is the stored tag, so the order of the alternatives in Kind is part of the
  // format: decode_kind reads 0 as File and 1 as Folder, and a reordering would misread trees
  // already written.
  w.variant(static_cast<uint32_t>(kind.index()));
  if (const File* f = std::get_if<File>(&kind)) {
    compact::write_list<ChunkRef>(w, f->chunks, [](compact::Writer& w, const ChunkRef& c) {
      w.id(c.id);
      w.u32(c.len);
    });
  } else if (const Folder* d = std::get_if<Folder>(&kind)) {
    w.id(d->tree);
    w.u64(d->files);
  } else {
    w.bytes(as_bytes(std::get<Link>(kind).target));
  }
}

void encode_node(compact::Writer& w, const Node& n) {
  w.bytes(as_bytes(n.name));
  encode_kind(w, n.kind);
  w.u32(n.mode);
  w.u64(n.size);
  w.i64(n.mtime);
  w.i64(n.ctime);
  w.u64(n.file_id);
  compact::write_list<Xattr>(w, n.xattrs, [](compact::Writer& w, const Xattr& x) {
    w.text(x.first);
    w.bytes(as_bytes(x.second));
  });
}

// Starts at 10 for the listing itself; a file named a.txt with two chunks and no attributes adds
// 48 + 5 + 2 * 21, giving 105.
size_t size_guess(std::span<const Node> nodes) {
  size_t total = 10;
  for (const Node& n : nodes) {
    total += kNodeGuess + n.name.size();
    if (const File* f = std::get_if<File>(&n.kind)) total += f->chunks.size() * kChunkBytes;
    for (const Xattr& x : n.xattrs) total += 4 + x.first.size() + x.second.size();
  }
  return total;
}

Result<ChunkRef> decode_chunk(compact::Reader& in) {
  ChunkRef c;
  c.id = FL_TRY(in.id());
  c.len = FL_TRY(in.u32());
  return c;
}

Result<Kind> decode_kind(compact::Reader& in) {
  switch (FL_TRY(in.variant(kKinds))) {
    case 0: {
      uint64_t count = FL_TRY(in.count());
      return File{FL_TRY(decode_chunks(in, count))};
    }
    case 1: {
      Folder d;
      d.tree = FL_TRY(in.id());
      d.files = FL_TRY(in.u64());
      return d;
    }
    default:
      return Link{owned(FL_TRY(in.bytes()))};
  }
}

Result<Xattr> decode_xattr(compact::Reader& in) {
  std::string name(FL_TRY(in.text()));
  return Xattr{std::move(name), owned(FL_TRY(in.bytes()))};
}

Result<Node> decode_node(compact::Reader& in) {
  Node n;
  n.name = owned(FL_TRY(in.bytes()));
  n.kind = FL_TRY(decode_kind(in));
  n.mode = FL_TRY(in.u32());
  n.size = FL_TRY(in.u64());
  n.mtime = FL_TRY(in.i64());
  n.ctime = FL_TRY(in.i64());
  n.file_id = FL_TRY(in.u64());
  uint64_t xattrs = FL_TRY(in.count());
  n.xattrs = FL_TRY(compact::read_items<Xattr>(in, xattrs, decode_xattr));
  return n;
}

}  // namespace

bool Node::is_whole() const {
  return std::none_of(xattrs.begin(), xattrs.end(),
                      [](const Xattr& x) { return x.first == kNotWhole; });
}

bool name_less(std::string_view a, std::string_view b) {
  // char_traits<char> compares as unsigned char, and a common prefix puts
  // the shorter name first: exactly the order trees are searched in.
  return a.compare(b) < 0;
}

// Halves the range without stopping early at a match; the closing comparison tells a hit from a
// near miss. Among a, c, e, g, a search for d probes e, then c, and ends on c, whose name differs,
// so the result is null.
const Node* Tree::find(std::string_view name) const {
  size_t size = nodes.size();
  if (size == 0) return nullptr;
  size_t base = 0;
  while (size > 1) {
    size_t half = size / 2;
    size_t mid = base + half;
    if (!name_less(name, nodes[mid].name)) base = mid;
    size -= half;
  }
  return nodes[base].name == name ? &nodes[base] : nullptr;
}

// The exact name goes first, so an entry really called what was typed wins over one that only its
// other reading reaches.
const Node* Tree::find_typed(std::string_view typed) const {
  if (const Node* exact = find(typed)) return exact;
  std::optional<std::string> shown_as = visible::other_reading(typed);
  return shown_as ? find(*shown_as) : nullptr;
}

void sort_by_name(std::vector<Node>& nodes) {
  std::sort(nodes.begin(), nodes.end(),
            [](const Node& a, const Node& b) { return name_less(a.name, b.name); });
}

void encode(std::span<const Node> nodes, Bytes& out) {
  compact::Writer w(out);
  w.reserve(size_guess(nodes));
  compact::write_list(w, nodes, encode_node);
}

// The caller has already taken the count from the same reader, as read_tree does.
Result<std::vector<Node>> decode(compact::Reader& in, uint64_t count) {
  return compact::read_items<Node>(in, count, decode_node);
}

Result<std::vector<ChunkRef>> decode_chunks(compact::Reader& in, uint64_t count) {
  return compact::read_items<ChunkRef>(in, count, decode_chunk);
}

Result<Tree> read_tree(ByteView encoded) {
  compact::Reader in(encoded);
  uint64_t count = FL_TRY(in.count());
  return Tree{FL_TRY(decode(in, count))};
}

// Keeps the first 16 bytes of the keyed hash, so under one key equal encodings share an id.
Id16 tree_id(const keys::Keys& keys, ByteView encoded) {
  blake3::Digest digest = blake3::keyed_hash(keys.blob_id_key(), encoded);
  Id16 id;
  std::memcpy(id.data(), digest.data(), id.size());
  return id;
}

}  // namespace ferrolune::tree
