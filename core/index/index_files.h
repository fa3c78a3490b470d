// The files of the local index: their names, their fixed-size record layouts
// and the small file handles the index keeps on them.
//
// Every record is little-endian and is encoded and decoded field by field,
// so the layout never depends on struct packing or on the machine. The layouts
// are frozen: files written by one version are read by every later one.
//
//   index.bin, index.delta   28 bytes: blob id (16), pack number (4),
//                            offset (4), len (4)
//   packs.bin                17 bytes: pack id (16), tier (1)
//
// `Mapping` and `FileWriter` are single-owner values with no locking of
// their own; the index guards each one with its own lock. The free functions
// are thread-safe. Every OS failure names the file it acted on.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"
#include "base/fixed.h"
#include "base/state_names.h"
#include "core/pack/pack_entry.h"
#include "platform/fd.h"

namespace ferrolune::index {

// Where a blob lies: the pack's number in the pack table, and the offset and
// length of the blob's record in that pack.
struct Loc {
  uint32_t pack = 0;
  uint32_t offset = 0;
  uint32_t len = 0;
  bool operator==(const Loc&) const = default;
};

inline constexpr std::string_view kTableName = names::kIndexTable;
inline constexpr std::string_view kTableTempName = names::kIndexTableTemp;
inline constexpr std::string_view kDeltaName = names::kIndexDelta;
inline constexpr std::string_view kPacksName = names::kPackTable;
inline constexpr std::string_view kSegmentsName = names::kSegments;

inline constexpr size_t kRecordSize = 28;
inline constexpr size_t kPackRecordSize = 17;
inline constexpr size_t kTierOffset = 16;  // of the tier byte in a pack record

// The first 8 bytes of an id as a big-endian number: ids are keyed hashes,
// so this key is spread evenly and orders ids like their bytes do.
inline uint64_t id_key(const uint8_t* p) { return load_be64(p); }

inline Id16 record_id(const uint8_t* rec) {
  Id16 id;
  std::memcpy(id.data(), rec, id.size());
  return id;
}
inline Loc record_loc(const uint8_t* rec) {
  return Loc{load_le32(rec + 16), load_le32(rec + 20), load_le32(rec + 24)};
}
inline void encode_record(const Id16& id, const Loc& loc, uint8_t* out) {
  std::memcpy(out, id.data(), id.size());
  store_le32(out + 16, loc.pack);
  store_le32(out + 20, loc.offset);
  store_le32(out + 24, loc.len);
}
inline void encode_pack_record(const Id16& id, pack::Tier tier, uint8_t* out) {
  std::memcpy(out, id.data(), id.size());
  out[kTierOffset] = static_cast<uint8_t>(tier);
}

// A read-only mapping of a whole file; unmapped when dropped.
class Mapping {
 public:
  Mapping() = default;
  Mapping(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  ~Mapping() { reset(); }
  Mapping(Mapping&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  Mapping& operator=(Mapping&& o) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  ByteView bytes() const { return ByteView(data_, size_); }
  void reset();

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Maps `index.bin` read-only for random reads: none when the file is absent
// or empty; the Internal error "local index is corrupt" when its size is not
// a whole number of records.
Result<Mapping> map_table(const std::filesystem::path& file);

// A file written from this process only, through an optional buffer. A
// failed write keeps the bytes not yet written, so a later flush carries on
// exactly where the file ends and its records stay whole.
class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Opens for appending, creating the file (mode 0600) when missing.
  Result<void> open_append(const std::filesystem::path& file, size_t buffer);

  bool is_open() const { return fd_ >= 0; }
  // Buffered when the writer has a buffer, else written at once.
  Result<void> write(ByteView bytes);
  Result<void> flush();
  // Flush, then a full sync; when this writer created the file, its folder
  // is synced too, once, so that the new name lasts as well.
  Result<void> sync();
  // Flushes and closes; the file is closed even when the flush fails.
  Result<void> close();
  // Cuts an unbuffered file back to `size` bytes when it is longer: what is
  // left of a write that failed halfway.
  Result<void> cut_to(uint64_t size);

 private:
  int fd_ = -1;
  std::filesystem::path file_;
  Bytes buffer_;
  size_t capacity_ = 0;
  bool new_name_ = false;  // created by this writer, folder not yet synced
};

// Opens a file for reading, with its size; no descriptor when it is absent.
Result<std::pair<platform::Fd, uint64_t>> open_if_present(const std::filesystem::path& file);
// The whole file; none when it is absent.
Result<std::optional<Bytes>> read_file(const std::filesystem::path& file);
// Overwrites the byte at `offset` of an existing file and fully syncs it.
Result<void> rewrite_byte(const std::filesystem::path& file, uint64_t offset, uint8_t byte);

// The file's bytes cut to whole records of `record_size`; a file that ends in
// a torn record is truncated to its whole records and fully synced first. An
// absent file has no bytes.
Result<Bytes> open_records(const std::filesystem::path& file, size_t record_size);

// Removes a file; an absent one is fine.
Result<void> remove_if_any(const std::filesystem::path& file);

}  // namespace ferrolune::index
