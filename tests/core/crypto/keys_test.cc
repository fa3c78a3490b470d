/*
 * Pins what a key set derives from its master key and checks how it is parsed, drawn, moved and
 * used for signing. The format tests use one fixed master key and compare against literal values,
 * so a changed derivation shows up even if it is consistent throughout. The proof test instead
 * signs with a fresh key and lets the openssl command judge, through files in a temporary
 * directory. The others cover parsing errors, fresh keys and the wiping of a key set that was
 * moved from.
 */
#include "core/crypto/keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/hex.h"
#include "core/crypto/blake3.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"

namespace ferrolune::keys {
namespace {

using testing::kMasterHex;

// A key set of its own, which a test may move from.
Keys owned_keys() { return Keys::from_master_hex(kMasterHex).value(); }

// The contexts are part of the storage format: a changed text or a key
// derived differently makes every existing backup unreadable.
TEST(KeysFormat, ContextsAndDerivedKeysArePinned) {
  struct Case {
    std::string_view context;
    size_t length;
    const char* derived;
  };
  const Case cases[] = {
      {context::kBlobId, 25, "bb97f172df9fe493504f472e7bd56c779b604f9765f630e1f6ecb6102b2dcbcc"},
      {context::kPack, 22, "ccb3f3df8a9e73d26a46630602ee5547b88fd074d89abe2fb1e97083767447b8"},
      {context::kMetadata, 26, "700bd9178582e4a06e7819414e4ec7f8f76cede5762de05e6b300e2e4334e22f"},
      {context::kSealed, 24, "ca3f382744a1a1314235bcccd23915dc58c0ba4423fb6e0846f9c04696e0e728"},
      {context::kChunkerGear, 30,
       "59c3eaa53c9597f97682d5ea3ffcb44bd9681792c0bd7143cb9359bdb499c95f"},
      {context::kFingerprint, 29,
       "51b37ba3abf03f8e3b6a6b2d95c1bbf4af6b9ea533a38132feb50e7382d17540"},
      {context::kServiceProof, 31,
       "7ba848d8cdcc65bee0239bdda6ea49ab32c380300542d4aeed51e3ea0bd0aff9"},
  };
  const std::regex form("ferrolune [0-9]{4}-[0-9]{2} [a-z]+( [a-z]+)?");
  Keys keys = owned_keys();
  for (const Case& c : cases) {
    EXPECT_EQ(c.context.size(), c.length) << c.context;
    EXPECT_TRUE(std::regex_match(std::string(c.context), form)) << c.context;
    EXPECT_EQ(hex::encode(blake3::derive_key(c.context, keys.master())), c.derived) << c.context;
  }
  EXPECT_EQ(context::kTakeOverPrefix.size(), 27u);
  EXPECT_TRUE(std::regex_match(std::string(context::kTakeOverPrefix), form));

  EXPECT_EQ(hex::encode(keys.master()), kMasterHex);
  // These look up rows by position, so the first four cases must stay in this order: blob id,
  // pack, metadata, sealed.
  EXPECT_EQ(hex::encode(keys.blob_id_key()), cases[0].derived);
  EXPECT_EQ(hex::encode(keys.pack_key()), cases[1].derived);
  EXPECT_EQ(hex::encode(keys.metadata_key()), cases[2].derived);
  EXPECT_EQ(hex::encode(keys.sealed_key()), cases[3].derived);
}

TEST(KeysFormat, FingerprintGearTableAndProofArePinned) {
  Keys keys = owned_keys();
  // The fingerprint shows the first 8 bytes of the key derived from context::kFingerprint, in
  // upper case and groups of four digits: 51b37ba3abf03f8e in the table above becomes this text.
  EXPECT_EQ(keys.fingerprint(), "51B3 7BA3 ABF0 3F8E");

  auto gear = keys.gear_table();
  EXPECT_EQ((*gear)[0], 0xf5a403dc21ea2d6eu);
  EXPECT_EQ((*gear)[1], 0xfdefeb8a059d2ba8u);
  EXPECT_EQ((*gear)[255], 0xccc7baf92bbd7ef9u);
  // A second call must give a table of its own. `gear` is still held here, so a new table can't
  // land at the same address.
  EXPECT_NE(keys.gear_table().get(), gear.get());

  EXPECT_EQ(hex::encode(keys.proof_public_key()),
            "50eeb07717c24e5bb10b16584d8d2e4fd93dcd20d7bc79a09db19ec93dfedcab");
  // Ed25519 is deterministic, so the signature itself is pinned.
  EXPECT_EQ(hex::encode(keys.prove(as_bytes("challenge"))),
            "51e7b216e153baeef13bdd1a0680306ced16e7583bb19e19df4370ff34c25df7"
            "2185c2a3f0b32592690509a40df738796099f34da4f6388330676a1e6bc2e50e");
}

void write_file(const std::filesystem::path& path, ByteView bytes) {
  // Opening truncates, so a second write to the same path replaces the message, and the stream
  // closes on return, before openssl reads the file.
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The account service checks proofs with a stock Ed25519 verifier over the
// prefix, a zero byte and the challenge; the openssl command stands in.
TEST(KeysProve, SignaturesVerifyWithTheOpensslCommand) {
  testing::TempDir dir;
  Keys keys = Keys::generate();
  // DER SubjectPublicKeyInfo of an Ed25519 key: a fixed header, then the key.
  Bytes der = hex::decode("302a300506032b6570032100").value();
  Key pub = keys.proof_public_key();
  der.insert(der.end(), pub.begin(), pub.end());
  write_file(dir / "pub.der", der);

  for (std::string_view payload : {std::string_view(""), std::string_view("take-over challenge")}) {
    // The test builds the signed message by itself while prove() is given the payload alone, so
    // the two must agree on the prefix and the zero byte. With the empty payload the message is 27
    // + 1 = 28 bytes.
    Bytes message(context::kTakeOverPrefix.begin(), context::kTakeOverPrefix.end());
    message.push_back(0);
    message.insert(message.end(), payload.begin(), payload.end());
    write_file(dir / "msg", message);
    write_file(dir / "sig", keys.prove(as_bytes(payload)));
    std::string verify = "openssl pkeyutl -verify -pubin -keyform DER -inkey " +
                         (dir / "pub.der").string() + " -rawin -in " + (dir / "msg").string() +
                         " -sigfile " + (dir / "sig").string() + " 2>&1";
    auto ok = testing::shell(verify);
    EXPECT_EQ(ok.status, 0) << payload << ": " << ok.out;

    // The same signature must not pass for another message.
    message.push_back('!');
    // The command holds only paths, so running it again picks up the changed message with the old
    // signature.
    write_file(dir / "msg", message);
    EXPECT_NE(testing::shell(verify).status, 0) << payload;
  }
}

TEST(KeysMasterHex, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    const char* message;  // null: accepted as the fixed key
  };
  std::string upper(kMasterHex);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // Space around the text is dropped, space inside it is not. A bad character is reported before
  // an odd digit count: "0001 0203" has 9 characters, yet the space at zero-based position 4 is
  // named. Both come before the length check, as 63 digits give the odd-count message and not the
  // 32-byte one.
  const Case cases[] = {
      {std::string(kMasterHex), nullptr},
      {" \t" + upper + "\n", nullptr},
      {std::string(kMasterHex.substr(0, 62)), "key must be 32 bytes"},
      {std::string(kMasterHex) + "20", "key must be 32 bytes"},
      {"", "key must be 32 bytes"},
      {std::string(kMasterHex.substr(0, 63)), "key is not hex: Odd number of digits"},
      {std::string(kMasterHex.substr(0, 62)) + "zz",
       "key is not hex: Invalid character 'z' at position 62"},
      {"0001 0203", "key is not hex: Invalid character ' ' at position 4"},
  };
  for (const Case& c : cases) {
    auto keys = Keys::from_master_hex(c.text);
    if (!c.message) {
      ASSERT_TRUE(keys) << c.text << ": " << keys.error().full();
      EXPECT_EQ(hex::encode(keys->master()), kMasterHex);
    } else {
      ASSERT_FALSE(keys) << c.text;
      EXPECT_EQ(keys.error().full(), c.message) << c.text;
    }
  }
}

TEST(Keys, GenerateDrawsFreshMasterKeys) {
  Keys a = Keys::generate();
  Keys b = Keys::generate();
  EXPECT_NE(a.master(), b.master());
  EXPECT_NE(a.master(), Key{});
  EXPECT_EQ(a.sealed_key(), blake3::derive_key(context::kSealed, a.master()));
}

// A moved-from key set must not leave a second copy of the keys behind.
TEST(Keys, MovingWipesTheSource) {
  Keys a = owned_keys();
  Keys b = std::move(a);
  EXPECT_EQ(hex::encode(b.master()), kMasterHex);
  // The accessors return references, so these pointers read what `a` holds after the move and not
  // copies.
  for (const Key* k : {&a.master(), &a.blob_id_key(), &a.pack_key(), &a.metadata_key(),
                       &a.sealed_key()}) {
    EXPECT_EQ(*k, Key{});
  }
  Keys c = Keys::generate();
  // Move assignment is checked apart from move construction, since here the target already holds
  // keys that must be replaced.
  c = std::move(b);
  EXPECT_EQ(hex::encode(c.master()), kMasterHex);
  EXPECT_EQ(b.master(), Key{});
}

}  // namespace
}  // namespace ferrolune::keys
