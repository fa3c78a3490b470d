// The fuzzer's bytes as the plaintext of storage objects sealed under a
// fixed key set, so that the reader behind the tag sees them and not only
// the tag check:
//   - as the whole padded plaintext, end mark and fill included: opening
//     gives exactly the bytes before a last 0x80 followed by zeros only, or
//     refuses for want of an end mark;
//   - sealed as a storage object: opening gives them back, into a fresh
//     buffer and into a kept one alike;
//   - in the local form under the metadata subkey: opening gives them whole.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tests/fuzz/fixed_keys.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace ferrolune;
using fuzz::check;

constexpr std::string_view kKind = "snapshot";

// R and the plaintext sealed with counter 0, as both forms lay them out.
Bytes seal_raw(const keys::Key& subkey, ByteView plain) {
  keys::ObjectCipher oc = keys::Keys::object_cipher(subkey);
  Bytes out(oc.r.begin(), oc.r.end());
  out.insert(out.end(), plain.begin(), plain.end());
  oc.cipher.seal_at(0, as_bytes(kKind), out, oc.r.size());
  return out;
}

// The content a padded plaintext carries, when it carries one.
std::optional<ByteView> content_of(ByteView padded) {
  size_t end = padded.size();
  while (end > 0 && padded[end - 1] == 0) --end;
  if (end == 0 || padded[end - 1] != 0x80) return std::nullopt;
  return padded.first(end - 1);
}

bool same(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const keys::Keys& keys = fuzz::fixed_keys();
  ByteView in(data, size);

  auto padded = keys.open(kKind, seal_raw(keys.sealed_key(), in));
  auto content = content_of(in);
  check(padded.has_value() == content.has_value());
  if (padded) check(same(*padded, *content));
  if (!padded) check(padded.error().message() == "sealed object has no end mark");

  Bytes sealed = keys.seal(kKind, in);
  auto opened = keys.open(kKind, sealed);
  check(opened && same(*opened, in));
  static Bytes kept;  // holds the last input's plaintext, as a reader's buffer would
  check(keys.open_into(kKind, sealed, kept) && same(kept, in));

  auto local = keys.open(kKind, seal_raw(keys.metadata_key(), in));
  check(local && same(*local, in));
  return 0;
}
