// Reading packs: the whole-pack check, the trailer, the table and single
// records. Every length read from the bytes is checked against the bytes
// actually given before it is used.
#include <openssl/crypto.h>

#include <algorithm>
#include <type_traits>

#include "base/fixed.h"
#include "core/compact/compact.h"
#include "core/crypto/blake3.h"
#include "core/pack/pack.h"
#include "core/pack/pack_entry_codec.h"
#include "core/pack/pack_layout.h"

namespace ferrolune::pack {
namespace {

// Decrypts a record straight from the caller's bytes, its room reused so
// that a kept buffer costs no fresh pages: a stored blob into `content`,
// where it is then whole; a compressed one into a buffer taken from
// `spares`, which is decoded into `content` and given back. So a content
// buffer only ever grows to a blob's size and a spare to a compressed
// record's, and a thread holds two large buffers only while it decodes a
// record that compressed badly. Every failure leaves `content` empty of
// meaning; the tag is checked before anything is decoded.
//
// A Buffer's room is written without being cleared first; a vector's is
// filled a stretch at a time, each stretch cleared in cache just before the
// cipher writes it.
template <class Content, class Pool>
Result<void> open_record(const keys::Keys& keys, const Id16& pack_id, const Id16& blob_id,
                         uint32_t offset, ByteView record, Content& content, Pool& spares) {
  content.clear();
  if (record.size() < keys::kTagSize) return fail(keys::decryption_failed());
  size_t body = record.size() - keys::kTagSize;
  uint8_t flag = 0;
  keys::BlobCipher cipher = layout::pack_cipher(keys, pack_id);
  auto stream = cipher.begin_open(offset, layout::record_associated(pack_id, blob_id));
  if (body > 0) {
    flag = record[0];
    stream.crypt(std::span(&flag, 1));
  }
  const bool compressed = flag == layout::kCompressed;
  Content spare = compressed ? spares.take() : Content();
  Content& payload = compressed ? spare : content;
  if (body > 0) {
    const ByteView sealed = record.subspan(1, body - 1);
    payload.clear();  // nothing it held is kept
    if constexpr (std::is_same_v<Content, Buffer>) {
      payload.resize_for_overwrite(sealed.size());
      stream.crypt_into(sealed, payload.span());
    } else {
      payload.reserve(sealed.size());
      stream.append(payload, sealed);
    }
  }
  Result<void> done = [&]() -> Result<void> {
    if (!stream.finish_open(record.last(keys::kTagSize))) {
      OPENSSL_cleanse(payload.data(), payload.size());
      payload.clear();
      return fail(keys::decryption_failed());
    }
    if (body == 0) return fail("blob is empty");
    if (!compressed) {
      if (flag != layout::kStored) return fail("unknown blob flag {}", flag);
      return {};
    }
    Result<void> decoded = decompress_into(spare, content);
    if (!decoded) return fail(Error::text("decompressing blob").caused_by(decoded.error()));
    return {};
  }();
  if (compressed) spares.give_back(std::move(spare));
  return done;
}

}  // namespace

Result<Trailer> read_trailer(const keys::Keys& keys, const Id16& pack_id, uint8_t version,
                             ByteView tail) {
  if (version == 1) {
    if (tail.size() < layout::kPlainTrailerSize) return fail("too short to be a pack");
    return Trailer{load_le32(tail.data() + tail.size() - layout::kPlainTrailerSize),
                   layout::kPlainTrailerSize};
  }
  if (tail.size() < layout::kTrailerSize) return fail("too short to be a pack");
  Bytes sealed(tail.end() - layout::kTrailerSize, tail.end());
  auto opened =
      layout::pack_cipher(keys, pack_id).open_at(layout::kTrailerCounter, pack_id, sealed);
  if (!opened) return fail(Error::text("pack trailer doesn't open").caused_by(opened.error()));
  return Trailer{load_le32(sealed.data()), layout::kTrailerSize};
}

Result<std::vector<PackEntry>> open_table(const keys::Keys& keys, const Id16& pack_id,
                                          ByteView sealed) {
  Bytes plain(sealed.begin(), sealed.end());
  FL_CHECK(layout::pack_cipher(keys, pack_id).open_at(layout::kTableCounter, pack_id, plain));
  compact::Reader in(plain);
  uint64_t count = FL_TRY(in.count());
  return decode_entries(in, count);
}

Result<PackTable> read_table(const keys::Keys& keys, ByteView pack) {
  // Shorter than a header and the smallest trailer: nothing to look at.
  constexpr size_t kTooShort = 24;
  if (pack.size() <= kTooShort || load_le32(pack.data()) != layout::kMagic ||
      pack[layout::kVersionAt] == 0) {
    return fail("not a ferrolune pack");
  }
  uint8_t version = pack[layout::kVersionAt];
  if (version > layout::kVersion) return fail("pack version {} is newer than this app", version);

  PackTable t;
  std::copy_n(pack.begin() + layout::kIdAt, t.id.size(), t.id.begin());
  Trailer trailer = FL_TRY(read_trailer(keys, t.id, version, pack.subspan(layout::kHeaderSize)));
  size_t before = pack.size() - trailer.size;
  // The table must lie between the header and the trailer.
  if (trailer.table_size > before || before - trailer.table_size < layout::kHeaderSize) {
    return fail("pack footer is corrupt");
  }
  size_t start = before - trailer.table_size;
  t.entries = FL_TRY(open_table(keys, t.id, pack.subspan(start, trailer.table_size)));
  return t;
}

namespace {

template <class Content, class Pool>
Result<void> open_checked(const keys::Keys& keys, const Id16& pack_id, const Id16& blob_id,
                          uint32_t offset, ByteView record, Content& content, Pool& spares) {
  FL_CHECK(open_record(keys, pack_id, blob_id, offset, record, content, spares));
  blake3::Digest digest = blake3::keyed_hash(keys.blob_id_key(), ByteView(content));
  if (!std::equal(blob_id.begin(), blob_id.end(), digest.begin())) {
    return fail("blob content does not match its id");
  }
  return {};
}

}  // namespace

Result<void> open_blob_into(const keys::Keys& keys, const Id16& pack_id, const Id16& blob_id,
                            uint32_t offset, ByteView record, Bytes& content, PackBuffers& spares) {
  return open_checked(keys, pack_id, blob_id, offset, record, content, spares);
}

Result<void> open_blob_into(const keys::Keys& keys, const Id16& pack_id, const Id16& blob_id,
                            uint32_t offset, ByteView record, Buffer& content,
                            Spares<Buffer>& spares) {
  return open_checked(keys, pack_id, blob_id, offset, record, content, spares);
}

Result<Bytes> open_blob(const keys::Keys& keys, const Id16& pack_id, const Id16& blob_id,
                        uint32_t offset, ByteView record) {
  Bytes content;
  PackBuffers spares(1);
  FL_CHECK(open_blob_into(keys, pack_id, blob_id, offset, record, content, spares));
  return content;
}

}  // namespace ferrolune::pack
