#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/random.h"
#include "core/crypto/blake3.h"
#include "core/crypto/keys.h"
#include "tests/core/crypto/gcm_reference.h"
#include "tests/support/corrupt.h"
#include "tests/support/test_keys.h"

namespace ferrolune::keys {
namespace {

using testing::flipped;

using testing::kDecryption;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes random_bytes(size_t n) {
  Bytes b(n);
  random::fill(b);
  return b;
}

// An object in the storage layout whose plaintext has no end mark before
// its zero fill: what a writer that forgot the mark would leave.
Bytes without_end_mark(const Keys& keys, std::string_view kind, Bytes fill) {
  ObjectCipher oc = Keys::object_cipher(keys.sealed_key());
  // Laid out at its final size: growing a 32-byte vector trips GCC 12's
  // array-bounds warning at -O2, a false positive.
  Bytes out(oc.r.size() + fill.size());
  std::copy(oc.r.begin(), oc.r.end(), out.begin());
  std::copy(fill.begin(), fill.end(), out.begin() + oc.r.size());
  oc.cipher.seal_at(0, as_bytes(kind), out, 32);
  return out;
}

struct Case {
  const char* name;
  std::function<Bytes(const Keys&)> make;  // the sealed bytes
  std::optional<size_t> size;              // their expected size
  std::string kind;                        // the kind word `open` is given
  std::optional<Bytes> plain;              // what opens, or none
  const char* error = nullptr;             // the failure otherwise
};

TEST(KeysSeal, SizesOpeningAndRefusals) {
  Keys keys = Keys::generate();
  Keys other = Keys::generate();
  const Bytes zeros_at_end = text_bytes(std::string_view("data\0\0\0", 7));
  const Bytes marked_local = text_bytes(std::string_view("x\x80\0\0", 4));
  const Bytes big = random_bytes(1'000'000);
  const Bytes medium = random_bytes(10'000);
  auto sealed = [](size_t n) {
    return [n](const Keys& k) { return k.seal("index", Bytes(n, 0x61)); };
  };

  const Case cases[] = {
      {"empty", sealed(0), 4096, "index", Bytes{}},
      {"4047 fill one block", sealed(4047), 4096, "index", Bytes(4047, 0x61)},
      {"4048 need two", sealed(4048), 8192, "index", Bytes(4048, 0x61)},
      {"10,000", [&](const Keys& k) { return k.seal("index", medium); }, 12'288, "index", medium},
      {"1,000,000", [&](const Keys& k) { return k.seal("index", big); }, 1'015'808, "index", big},
      {"zeros at the end stay", [&](const Keys& k) { return k.seal("lease", zeros_at_end); },
       4096, "lease", zeros_at_end},
      {"all zeros stay", [](const Keys& k) { return k.seal("lease", Bytes(100, 0)); }, 4096,
       "lease", Bytes(100, 0)},
      {"local form opens whole",
       [&](const Keys& k) { return k.seal_local("snapshot", marked_local); }, 52, "snapshot",
       marked_local},
      {"empty local form", [](const Keys& k) { return k.seal_local("config", {}); }, 48,
       "config", Bytes{}},
      {"wrong kind word", [](const Keys& k) { return k.seal("snapshot", as_bytes("s")); }, 4096,
       "index", std::nullopt, kDecryption},
      {"local form, wrong name", [](const Keys& k) { return k.seal_local("drives", {}); }, 48,
       "config", std::nullopt, kDecryption},
      {"other key set", [&](const Keys&) { return other.seal("config", as_bytes("c")); }, 4096,
       "config", std::nullopt, kDecryption},
      {"47 bytes", [](const Keys&) { return random_bytes(47); }, 47, "config", std::nullopt,
       "sealed object is too short"},
      {"48 bytes", [](const Keys&) { return random_bytes(48); }, 48, "config", std::nullopt,
       kDecryption},
      {"R flipped", [](const Keys& k) { return flipped(k.seal("config", as_bytes("c")), 3); },
       4096, "config", std::nullopt, kDecryption},
      {"body flipped", [](const Keys& k) { return flipped(k.seal("config", as_bytes("c")), 40); },
       4096, "config", std::nullopt, kDecryption},
      {"tag flipped", [](const Keys& k) { return flipped(k.seal("config", as_bytes("c")), 4095); },
       4096, "config", std::nullopt, kDecryption},
      {"cut short",
       [](const Keys& k) {
         Bytes b = k.seal("config", as_bytes("c"));
         b.resize(2048);
         return b;
       },
       2048, "config", std::nullopt, kDecryption},
      {"zero fill only", [](const Keys& k) { return without_end_mark(k, "pruned", Bytes(64, 0)); },
       112, "pruned", std::nullopt, "sealed object has no end mark"},
      {"nothing sealed", [](const Keys& k) { return without_end_mark(k, "pruned", {}); }, 48,
       "pruned", std::nullopt, "sealed object has no end mark"},
      {"other byte before the fill",
       [](const Keys& k) { return without_end_mark(k, "pruned", text_bytes("ab\x7f")); }, 51,
       "pruned", std::nullopt, "sealed object has no end mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.make(keys);
    if (c.size) {
      EXPECT_EQ(bytes.size(), *c.size);
    }
    auto opened = keys.open(c.kind, bytes);
    // The same into a buffer that still holds an earlier, longer plaintext.
    Bytes reused(5000, 0xAA);
    auto into = keys.open_into(c.kind, bytes, reused);
    if (c.plain) {
      ASSERT_TRUE(opened) << opened.error().full();
      EXPECT_EQ(*opened, *c.plain);
      ASSERT_TRUE(into) << into.error().full();
      EXPECT_EQ(reused, *c.plain);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().full(), c.error);
      ASSERT_FALSE(into);
      EXPECT_EQ(into.error().full(), c.error);
      EXPECT_TRUE(reused.empty());
    }
  }
}

// Both forms are built in one allocation of their final size.
TEST(KeysSeal, OneAllocationOfTheFinalSize) {
  Keys keys = Keys::generate();
  for (size_t n : {0, 1, 4047, 4048, 100'000}) {
    Bytes storage = keys.seal("config", Bytes(n, 7));
    EXPECT_EQ(storage.capacity(), storage.size()) << n;
    EXPECT_EQ(storage.size(), sealed_size(n)) << n;
    Bytes local = keys.seal_local("note", Bytes(n, 7));
    EXPECT_EQ(local.capacity(), n + 48) << n;
    EXPECT_EQ(local.size(), n + 48) << n;
  }
}

TEST(KeysSeal, OpenSealedTakesAnySubkey) {
  Keys keys = Keys::generate();
  Bytes note = keys.seal_local("rotten-packs", as_bytes("abc"));
  EXPECT_EQ(open_sealed(keys.metadata_key(), as_bytes("rotten-packs"), note).value(),
            text_bytes("abc"));
  auto wrong = open_sealed(keys.sealed_key(), as_bytes("rotten-packs"), note);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().full(), kDecryption);

  // A storage object under its own subkey shows its padding: only `open`
  // strips it.
  Bytes stored = keys.seal("config", as_bytes("abc"));
  Bytes padded = open_sealed(keys.sealed_key(), as_bytes("config"), stored).value();
  EXPECT_EQ(padded.size(), 4096u - 48);
  EXPECT_EQ(padded[3], 0x80);
}

// Both layouts, checked against OpenSSL directly: R, then the object's
// cipher (keyed_hash(subkey, R), nonce of zeros) over the plaintext, with the
// end mark and zero fill in the storage form. Large enough to span several
// of the stretches that sealing works in.
TEST(KeysSeal, LayoutsMatchAReferenceCipher) {
  Keys keys = Keys::generate();
  const Bytes plain = random_bytes(200'003);
  const std::array<uint8_t, 12> zero_nonce{};
  auto check = [&](const Bytes& sealed, const Key& subkey, std::string_view aad, Bytes expected) {
    ASSERT_GE(sealed.size(), 48u);
    ByteView r = ByteView(sealed).first(32);
    Key key = blake3::keyed_hash(subkey, r);
    EXPECT_EQ(Bytes(sealed.begin() + 32, sealed.end()),
              testing::reference_seal(key, zero_nonce, as_bytes(aad), expected));
  };
  check(keys.seal_local("note", plain), keys.metadata_key(), "note", plain);

  Bytes padded = plain;
  padded.push_back(0x80);
  padded.resize(sealed_size(plain.size()) - 48, 0);
  check(keys.seal("index", plain), keys.sealed_key(), "index", padded);
}

// Each object draws its own R, so equal plaintexts never seal alike.
TEST(KeysSeal, EqualPlaintextsSealDifferently) {
  Keys keys = Keys::generate();
  EXPECT_NE(keys.seal("config", as_bytes("same")), keys.seal("config", as_bytes("same")));
  EXPECT_NE(keys.seal_local("n", as_bytes("same")), keys.seal_local("n", as_bytes("same")));
}

}  // namespace
}  // namespace ferrolune::keys
