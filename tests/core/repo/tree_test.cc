#include "core/repo/tree.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "core/crypto/keys.h"

namespace ferrolune::tree {
namespace {

Id16 filled(uint8_t b) {
  Id16 id;
  id.fill(b);
  return id;
}

Node node(std::string name, Kind kind) {
  Node n;
  n.name = std::move(name);
  n.kind = std::move(kind);
  return n;
}

// A file with a mark, a folder and a link: every variant, a negative time
// and an attribute.
std::vector<Node> small_listing() {
  Node a = node("a", File{{{filled(0x11), 300}}});
  a.mode = 0100644;
  a.size = 300;
  a.mtime = -1;
  a.ctime = 1;
  a.file_id = 7;
  a.xattrs = {{std::string(kNotWhole), ""}};
  Node d = node("d", Folder{filled(0x22), 1});
  d.mode = 040755;
  d.size = 300;
  d.file_id = 9;
  Node l = node("l", Link{"a"});
  l.mode = 0120755;
  l.mtime = -2;
  l.ctime = 4;
  l.file_id = 10;
  return {a, d, l};
}

// The stored form of small_listing(); stored trees depend on every byte.
constexpr std::string_view kSmallTreeHex =
    "03"
    // "a": file with one chunk (id 11.., 300 bytes), mode 0100644, size 300,
    // mtime -1, ctime 1, file id 7, the not-whole mark with an empty value
    " 0161 00 01 11111111111111111111111111111111 ac02 a48302 ac02 01 02 07"
    " 01 17 636f6d2e666572726f6c756e652e6e6f742d77686f6c65 00"
    // "d": folder (tree 22.., 1 file), mode 040755, size 300, times 0, id 9
    " 0164 01 22222222222222222222222222222222 01 ed8301 ac02 00 00 09 00"
    // "l": link to "a", mode 0120755, size 0, mtime -2, ctime 4, id 10
    " 016c 02 0161 edc302 00 03 08 0a 00";

// Hex with blanks between fields for reading.
Bytes unhex(std::string_view spaced) {
  std::string digits;
  for (char c : spaced) {
    if (c != ' ') digits += c;
  }
  return hex::decode(digits).value();
}

Bytes encoded(std::span<const Node> nodes) {
  Bytes out;
  encode(nodes, out);
  return out;
}

keys::Keys fixed_keys() {
  return keys::Keys::from_master_hex(
             "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
      .value();
}

TEST(TreeFormat, SmallTreeIsPinned) {
  std::vector<Node> nodes = small_listing();
  Bytes bytes = encoded(nodes);
  EXPECT_EQ(bytes, unhex(kSmallTreeHex));
  EXPECT_EQ(hex::encode(tree_id(fixed_keys(), bytes)), "903d142c301ede817233436b11d0d0a0");

  auto back = read_tree(bytes);
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(back->nodes, nodes);
}

// An empty folder is the one byte 00, and its id is the same in every backup
// under the same key.
TEST(TreeFormat, EmptyTreeIsOneByte) {
  Bytes bytes = encoded({});
  EXPECT_EQ(bytes, Bytes{0x00});
  EXPECT_EQ(hex::encode(tree_id(fixed_keys(), bytes)), "018acd51d2c39089a51f6d0a179a4ce3");
  auto back = read_tree(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->nodes.empty());
}

TEST(TreeFormat, RoundTripsByteForByte) {
  Node odd = node(std::string("caf\xe9\xff", 5), File{});  // not UTF-8, empty file
  odd.mtime = INT64_MIN;
  odd.ctime = INT64_MAX;
  odd.mode = UINT32_MAX;
  odd.file_id = UINT64_MAX;
  odd.xattrs = {{"user.a", std::string("\0\xff", 2)}, {"com.apple.x", ""}};
  Node many = node("many", File{{{filled(1), 1}, {filled(2), UINT32_MAX}, {filled(3), 0}}});
  many.size = uint64_t{UINT32_MAX} + 1;
  Node deep = node("deep", Folder{filled(0xee), UINT64_MAX});
  Node link = node("link", Link{std::string("../\x80/x", 6)});
  std::vector<Node> nodes = {deep, link, many, odd};
  sort_by_name(nodes);

  Bytes bytes = encoded(nodes);
  auto back = read_tree(bytes);
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(back->nodes, nodes);
  EXPECT_EQ(encoded(back->nodes), bytes);
}

TEST(TreeFormat, BytesAfterTheTreeAreIgnored) {
  Bytes bytes = unhex(kSmallTreeHex);
  bytes.insert(bytes.end(), {0xff, 0xff, 0x00});
  auto back = read_tree(bytes);
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(back->nodes, small_listing());
}

TEST(TreeFormat, EveryCutShortTreeFails) {
  Bytes bytes = unhex(kSmallTreeHex);
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto r = read_tree(ByteView(bytes).first(n));
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(r.error().is<compact::DecodeError>()) << n;
    EXPECT_EQ(r.error().message(), compact::kEndOfBuffer) << n;
  }
}

TEST(TreeFormat, DamagedTreesAreRefused) {
  // One node named "n" with the tail given; "00 00 00 00 00 00" is mode,
  // size, mtime, ctime, file id and no attributes.
  const std::string head = "01 016e ";
  struct Case {
    const char* what;
    std::string tail;
    std::string_view text;
  };
  const Case cases[] = {
      {"kind index beyond link", "03 00 0000000000", compact::kBadValue},
      {"kind index as a long varint", "8080808010", compact::kBadVarint},
      {"chunk length over 32 bits", "00 01 " + std::string(32, '1') + " ffffffff1f",
       compact::kBadVarint},
      {"mode over 32 bits", "02 00 ffffffff10 00000000", compact::kBadVarint},
      {"attribute name not UTF-8", "02 00 0000000000 01 01ff 00", compact::kBadUtf8},
      {"attribute name a lone surrogate", "02 00 0000000000 01 03eda080 00", compact::kBadUtf8},
      {"a million chunks in three bytes", "00 c0843d 000000", compact::kEndOfBuffer},
      {"link target longer than the input", "02 7f61", compact::kEndOfBuffer},
  };
  for (const Case& c : cases) {
    auto r = read_tree(unhex(head + c.tail));
    ASSERT_FALSE(r) << c.what;
    EXPECT_TRUE(r.error().is<compact::DecodeError>()) << c.what;
    EXPECT_EQ(r.error().message(), c.text) << c.what;
  }
}

TEST(TreeFormat, NamesAndValuesAreBytesButAttributeNamesAreText) {
  Node n = node(std::string("\xff", 1), Link{std::string("\xff", 1)});
  n.xattrs = {{"user.v", std::string("\xff", 1)}};
  std::vector<Node> nodes = {n};
  auto back = read_tree(encoded(nodes));
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(back->nodes, nodes);
  EXPECT_NE(back->find(std::string("\xff", 1)), nullptr);
}

TEST(TreeOrder, NamesSortInPlainByteOrder) {
  std::vector<Node> nodes;
  for (const char* name : {"a", "\xff", "ab", "z", "B", "\x80x", "a.txt", ""}) {
    nodes.push_back(node(name, File{}));
  }
  sort_by_name(nodes);
  std::vector<std::string> names;
  for (const Node& n : nodes) names.push_back(n.name);
  // Capitals before small letters, a name before the longer names it
  // begins, '.' before 'b', and bytes above 0x7F after all ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"", "B", "a", "a.txt", "ab", "z", "\x80x", "\xff"}));
}

TEST(TreeFind, FindsExactNamesOnly) {
  Tree empty;
  EXPECT_EQ(empty.find("a"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);

  Tree one{{node("ab", File{})}};
  EXPECT_EQ(one.find("ab"), &one.nodes[0]);
  EXPECT_EQ(one.find("a"), nullptr);
  EXPECT_EQ(one.find("abc"), nullptr);

  Tree t;
  for (const char* name : {"B", "a", "a.txt", "ab", "b", "\xc3\xa9", "\xff"}) {
    t.nodes.push_back(node(name, File{}));
  }
  for (const Node& n : t.nodes) EXPECT_EQ(t.find(n.name), &n) << n.name;
  for (const char* missing : {"", "A", "C", "a.", "a.tx", "aa", "c", "\xc3", "\xff\xff"}) {
    EXPECT_EQ(t.find(missing), nullptr) << missing;
  }
}

TEST(TreeNode, WholeUnlessMarked) {
  const Xattr mark{std::string(kNotWhole), ""};
  const Xattr other{"com.apple.quarantine", "x"};
  struct Case {
    std::vector<Xattr> xattrs;
    bool whole;
  };
  const Case cases[] = {
      {{}, true},
      {{other}, true},
      {{mark}, false},
      {{other, mark}, false},
      {{mark, other}, false},
      {{other, mark, other}, false},
      {{{std::string(kNotWhole) + "2", ""}}, true},
      {{{std::string(kNotWhole.substr(0, 22)), ""}}, true},
      {{{std::string(kNotWhole), "anything"}}, false},
  };
  for (const Case& c : cases) {
    Node n = node("f", File{});
    n.xattrs = c.xattrs;
    EXPECT_EQ(n.is_whole(), c.whole) << c.xattrs.size();
  }
  EXPECT_TRUE(node("d", Folder{}).is_whole());
  EXPECT_TRUE(node("l", Link{}).is_whole());
}

}  // namespace
}  // namespace ferrolune::tree
