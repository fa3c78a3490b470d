// Reading a git index file into the folders it tracks. Every offset taken
// from the file is checked against the data before it is used; any doubt
// ends the read with nothing.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "base/fixed.h"
#include "base/hex.h"
#include "core/select/gitindex.h"

namespace ferrolune::gitindex {
namespace {

// The mode git gives a submodule: the entry names a folder with a repository of its own, not a
// file.
constexpr uint32_t kGitlinkMode = 0x0000E000;
constexpr uint16_t kExtendedFlag = 0x4000;
// The low 12 bits of the flags hold the path length. A path of 4095 bytes or more stores 0xFFF, so
// that value gives no exact length.
constexpr uint16_t kLengthMask = 0x0FFF;
// Offset of the object id in an entry, and of the flags after it.
constexpr size_t kIdAt = 40;
constexpr size_t kHeader = 12;

// Git stores its integers big-endian. The caller has checked the bounds.
uint32_t be32(ByteView d, size_t at) { return load_be32(d.data() + at); }
uint16_t be16(ByteView d, size_t at) { return load_be16(d.data() + at); }

// The size test comes first so that the signature and version can be read. After it, callers may
// also read the entry count at offset 8.
bool header_ok(ByteView d) {
  if (d.size() < kHeader || std::memcmp(d.data(), "DIRC", 4) != 0) return false;
  uint32_t v = be32(d, 4);
  return v >= 2 && v <= 4;
}

// Every folder key starts with its parent's id in four big-endian bytes, so 258 gives 00 00 01 02.
// The fixed width keeps id and name from running together.
std::string parent_bytes(uint32_t parent) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(parent >> (24 - 8 * i));
  return s;
}

// One read of a list of entries into a Tracked.
class EntryReader {
 public:
  // The names this reader interns may total no more bytes than the file has. Version 4 paths reuse
  // earlier text, so a small file could otherwise spell out far more.
  EntryReader(ByteView data, size_t hash, Tracked& t)
      : d_(data), hash_(hash), t_(t), names_left_(data.size()) {}

  // The offset after the last entry, or nothing.
  std::optional<size_t> read(uint32_t version, uint32_t count) {
    size_t e = kHeader;
    // The count comes from the file unchecked. A count that is too high runs into the bounds test
    // at the start of entry().
    for (uint32_t i = 0; i < count; ++i) {
      if (!entry(version, e)) return std::nullopt;
    }
    return e;
  }

 private:
  bool entry(uint32_t version, size_t& e);
  bool read_number(size_t& at, uint64_t& value) const;
  bool add_folders(uint32_t mode, size_t kept);
  std::optional<uint32_t> intern(uint32_t parent, std::string_view name);
  std::optional<uint32_t> intern_key(uint32_t parent, std::string_view key);

  ByteView d_;
  size_t hash_;
  Tracked& t_;
  uint64_t names_left_;
  std::string prev_;
  std::string path_;
  // The "/" offsets of prev_ whose folders are interned, with their ids.
  std::vector<std::pair<size_t, uint32_t>> stack_;
};

// Reads git's offset encoding: seven bits a byte, high bit set while more follow, and one added
// before each shift. The bytes 0x81 0x05 give ((1 + 1) << 7) + 5 = 261.
bool EntryReader::read_number(size_t& at, uint64_t& value) const {
  if (at >= d_.size()) return false;
  uint8_t b = d_[at++];
  value = b & 0x7F;
  while (b & 0x80) {
    if (at >= d_.size()) return false;
    // A number this large can remove no more than a path holds anyway.
    if (value > (uint64_t{1} << 48)) return false;
    b = d_[at++];
    value = ((value + 1) << 7) + (b & 0x7F);
  }
  return true;
}

bool EntryReader::entry(uint32_t version, size_t& e) {
  // The padding of the entry before may have moved e past the end, so that is tested before the
  // subtraction, which would otherwise wrap.
  if (e > d_.size() || d_.size() - e < kIdAt + hash_ + 2) return false;
  uint32_t mode = be32(d_, e + 24);
  uint16_t flags = be16(d_, e + kIdAt + hash_);
  size_t at = e + kIdAt + hash_ + 2 + ((flags & kExtendedFlag) ? 2 : 0);
  uint64_t strip = 0;
  if (version == 4) {
    // Version 4 stores how many bytes to drop from the end of the previous path. More than it has
    // would make kept wrap below zero.
    if (!read_number(at, strip) || strip > prev_.size()) return false;
  }
  if (at >= d_.size()) return false;
  const void* nul = std::memchr(d_.data() + at, 0, d_.size() - at);
  if (!nul) return false;
  size_t text_len = static_cast<const uint8_t*>(nul) - (d_.data() + at);
  std::string_view text(reinterpret_cast<const char*>(d_.data() + at), text_len);
  size_t kept;
  if (version == 4) {
    kept = prev_.size() - strip;
  } else {
    // Versions 2 and 3 store whole paths, so the shared start is found by comparing. The shorter
    // length bounds the comparison for both strings.
    size_t n = std::min(prev_.size(), text.size());
    kept = std::mismatch(prev_.begin(), prev_.begin() + n, text.begin()).first - prev_.begin();
  }
  size_t whole_len = (version == 4 ? kept : 0) + text_len;
  if (whole_len > kMaxPath) return false;
  // Besides catching damage, this turns away most reads made with the wrong hash size, where the
  // flags come from the wrong bytes.
  if ((flags & kLengthMask) != kLengthMask && (flags & kLengthMask) != whole_len) return false;
  if (version == 4) {
    path_.assign(prev_, 0, kept);
    path_.append(text);
    e = at + text_len + 1;
  } else {
    path_.assign(text);
    // Versions 2 and 3 pad each entry with NULs to a multiple of eight, with at least one. With a
    // 20-byte id and a 10-byte path, 40 + 20 + 2 + 10 + 1 = 73 becomes 80.
    size_t length = at + text_len + 1 - e;
    e += (length + 7) & ~size_t{7};
  }
  // This must run before the swap, because stack_ still describes prev_ and kept is measured
  // against it.
  if (!add_folders(mode, kept)) return false;
  std::swap(prev_, path_);
  return true;
}

bool EntryReader::add_folders(uint32_t mode, size_t kept) {
  while (!stack_.empty() && stack_.back().first >= kept) stack_.pop_back();
  // Folders inside the shared start keep their ids. From "a/b/x" to "a/c/y" kept is 2, so the
  // slash at 3 is dropped, the one at 1 stays, and only "c" is interned, under the id of "a".
  size_t start = stack_.empty() ? 0 : stack_.back().first + 1;
  for (size_t slash = path_.find('/', start); slash != std::string::npos;
       slash = path_.find('/', start)) {
    if (slash >= kept) {
      size_t len = slash - start;
      if (len == 0 || len > kMaxComponent) return false;
      uint32_t parent = stack_.empty() ? 0 : stack_.back().second;
      auto id = intern(parent, std::string_view(path_).substr(start, len));
      if (!id) return false;
      stack_.emplace_back(slash, *id);
    }
    start = slash + 1;
  }
  std::string_view last = std::string_view(path_).substr(start);
  if (last.size() > kMaxComponent) return false;
  uint32_t parent = stack_.empty() ? 0 : stack_.back().second;
  if (last.empty()) {
    // The path ended in "/", as sparse indexes write a folder they don't expand. holds() then
    // answers yes for whatever lies below it. An empty path marks 0, which no folder has as its
    // id.
    t_.whole.insert(parent);
  } else if (mode == kGitlinkMode) {
    if (!intern(parent, last)) return false;
  }
  return true;
}

// Spellings that differ in case or normalisation get one id. Non-ASCII names are also remembered
// as spelled, so the Unicode work is done once per parent and spelling.
std::optional<uint32_t> EntryReader::intern(uint32_t parent, std::string_view name) {
  if (names_left_ < name.size()) return std::nullopt;
  names_left_ -= name.size();
  if (ascii::is_pure(name)) return intern_key(parent, ascii::lowered(name));
  std::string raw = parent_bytes(parent);
  raw.append(name);
  if (auto it = t_.spellings.find(raw); it != t_.spellings.end()) return it->second;
  uint64_t add = raw.size() + kEntryOverhead;
  if (t_.cost + add > t_.limit) return std::nullopt;
  t_.cost += add;
  auto id = intern_key(parent, same_name(name));
  if (!id) return std::nullopt;
  t_.spellings.emplace(std::move(raw), *id);
  return id;
}

std::optional<uint32_t> EntryReader::intern_key(uint32_t parent, std::string_view key) {
  std::string k = parent_bytes(parent);
  k.append(key);
  if (auto it = t_.folders.find(k); it != t_.folders.end()) return it->second;
  // Ids start at 1, because 0 stands for the root of the working tree.
  uint64_t id = t_.folders.size() + 1;
  uint64_t add = key.size() + kEntryOverhead;
  if (id > kMaxFolders || t_.cost + add > t_.limit) return std::nullopt;
  t_.cost += add;
  t_.folders.emplace(std::move(k), static_cast<uint32_t>(id));
  return static_cast<uint32_t>(id);
}

// Walks the extensions after the entries. Gives whether they are laid out
// soundly, and the shared index's name ("" when there is none).
bool read_extensions(ByteView d, size_t hash, size_t at, std::string& shared) {
  // The file ends with a checksum as long as an object id, and the extensions must stop exactly
  // where it begins.
  const size_t stop = d.size() - hash;  // callers ensure at < stop
  while (d.size() - at >= 8) {
    uint32_t size = be32(d, at + 4);
    if (size > d.size() - at - 8) return false;
    size_t end = at + 8 + size;
    // The extension of a split index: it starts with the id of the shared index that holds the
    // other entries.
    if (std::memcmp(d.data() + at, "link", 4) == 0) {
      if (size < hash) return false;
      ByteView id = d.subspan(at + 8, hash);
      bool zero = std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
      shared = zero ? std::string() : hex::encode(id);
    }
    at = end;
    if (at >= stop) break;
  }
  return at == stop;
}

std::optional<Tracked> read_with_hash(ByteView d, size_t hash, const ReadShared& read_shared,
                                      uint64_t limit) {
  Tracked t;
  t.limit = limit;
  auto end = EntryReader(d, hash, t).read(be32(d, 4), be32(d, 8));
  if (!end) return std::nullopt;
  if (d.size() < hash || *end >= d.size() - hash) return t;
  std::string shared;
  if (!read_extensions(d, hash, *end, shared)) return std::nullopt;
  if (shared.empty()) return t;
  std::optional<Bytes> other = read_shared ? read_shared(shared) : std::nullopt;
  // A shared index that can't be read fails the whole read, since its folders would be missing
  // from the answer.
  if (!other || !header_ok(*other)) return std::nullopt;
  ByteView s(*other);
  // The second reader starts with no previous path but adds to the same Tracked, so ids and cost
  // carry on and the result joins both lists.
  if (!EntryReader(s, hash, t).read(be32(s, 4), be32(s, 8))) return std::nullopt;
  return t;
}

}  // namespace

std::optional<Tracked> tracked_folders_within(ByteView data, const ReadShared& read_shared,
                                              uint64_t limit) {
  if (!header_ok(data)) return std::nullopt;
  limit = std::min(limit, kMaxCost);
  // The index doesn't say whether its ids are SHA-1 or SHA-256, so both sizes are tried, each with
  // a fresh Tracked.
  for (size_t hash : {size_t{20}, size_t{32}}) {
    if (auto t = read_with_hash(data, hash, read_shared, limit)) return t;
  }
  return std::nullopt;
}

// Walks `rel` down from the root, building the same keys as intern_key. Empty components are
// skipped, so "a//b" is looked up as "a/b".
bool Tracked::holds(std::string_view rel) const {
  if (rel.empty() || folders.empty()) return false;
  uint32_t id = 0;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view c = rel.substr(start, slash - start);
    bool last = slash >= rel.size();
    start = slash + 1;
    if (c.empty()) {
      if (last) return id != 0;  // a trailing "/" names the folder before it
      continue;
    }
    std::string key = parent_bytes(id);
    key += same_name(c);
    auto it = folders.find(key);
    if (it == folders.end()) return false;
    if (whole.contains(it->second) || last) return true;
    id = it->second;
  }
  return false;
}

}  // namespace ferrolune::gitindex
