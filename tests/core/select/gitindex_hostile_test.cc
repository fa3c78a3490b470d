// Damaged and crafted indexes: each gives nothing (never a partial or wrong
// answer, never a crash or an allocation past the budgets).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/select/gitindex.h"
#include "tests/core/select/git_repo.h"

namespace ferrolune::gitindex {
namespace {

struct Entry {
  std::string text;       // the whole path, or (version 4) what follows the kept prefix
  uint64_t strip = 0;     // version 4: bytes removed from the previous path
  uint32_t mode = 0100644;
  int length_field = -1;  // the flags' length field; -1: the path's true length
  bool extended = false;
};

void put32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_varint(Bytes& b, uint64_t value) {
  uint8_t buf[16];
  size_t pos = sizeof(buf) - 1;
  buf[pos] = value & 127;
  while (value >>= 7) buf[--pos] = static_cast<uint8_t>(128 | (--value & 127));
  b.insert(b.end(), buf + pos, buf + sizeof(buf));
}

// An index laid out by hand: header, entries, `extensions` as given, and a
// trailer of `hash` bytes standing for the checksum (never checked). The
// trailer is not zero, as no real checksum is: zeros would let the second
// attempt, with 32-byte ids, read a sound empty entry out of it.
Bytes build(uint32_t version, const std::vector<Entry>& entries, const Bytes& extensions = {},
            size_t hash = 20, int count = -1) {
  Bytes b = {'D', 'I', 'R', 'C'};
  put32(b, version);
  put32(b, count < 0 ? static_cast<uint32_t>(entries.size()) : static_cast<uint32_t>(count));
  std::string prev;
  for (const Entry& e : entries) {
    size_t start = b.size();
    for (int i = 0; i < 6; ++i) put32(b, 0);
    put32(b, e.mode);
    for (int i = 0; i < 3; ++i) put32(b, 0);
    b.insert(b.end(), hash, 0x11);
    std::string path = version == 4 ? prev.substr(0, prev.size() - std::min<size_t>(e.strip, prev.size())) + e.text
                                    : e.text;
    size_t length = e.length_field >= 0 ? static_cast<size_t>(e.length_field) : std::min<size_t>(path.size(), 0xFFF);
    uint16_t flags = static_cast<uint16_t>(length | (e.extended ? 0x4000 : 0));
    b.push_back(static_cast<uint8_t>(flags >> 8));
    b.push_back(static_cast<uint8_t>(flags));
    if (e.extended) b.insert(b.end(), 2, 0);
    if (version == 4) put_varint(b, e.strip);
    b.insert(b.end(), e.text.begin(), e.text.end());
    b.push_back(0);
    if (version != 4) {
      while ((b.size() - start) % 8 != 0) b.push_back(0);
    }
    prev = path;
  }
  b.insert(b.end(), extensions.begin(), extensions.end());
  b.insert(b.end(), hash, 0xAB);
  return b;
}

Bytes extension(std::string_view sig, const Bytes& data, int size = -1) {
  Bytes b(sig.begin(), sig.end());
  put32(b, size < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(size));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// An index read with no shared index to lean on.
std::optional<Tracked> read_alone(const Bytes& data, uint64_t limit = kMaxCost) {
  return tracked_folders_within(data, [](std::string_view) { return std::nullopt; }, limit);
}

TEST(GitIndexHostile, CraftedIndexesGiveNothing) {
  const std::vector<Entry> sound = {{"src/a.rs"}, {"src/lib/b.rs"}};
  ASSERT_TRUE(read_alone(build(2, sound)));
  ASSERT_TRUE(read_alone(build(3, {{"src/a.rs", 0, 0100644, -1, true}})));
  ASSERT_TRUE(read_alone(build(4, {{"src/a.rs"}, {"lib/b.rs", 4}})));
  ASSERT_TRUE(read_alone(build(2, sound, extension("TREE", Bytes(10, 1)))));

  Bytes junk_link = extension("link", Bytes(19, 1));
  struct Case {
    std::string name;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"length field says 12, path has 13", build(2, {{"src/abcd.txt"}, {"src/abcde.txt", 0, 0100644, 12}})},
      {"version 4: the first entry strips", build(4, {{"src/a.rs", 1}})},
      {"version 4: strips more than the previous path", build(4, {{"src/a.rs"}, {"x/b", 9}})},
      {"more entries counted than written", build(2, sound, {}, 20, 3)},
      {"version 1", build(1, sound)},
      {"version 5", build(5, sound)},
      {"an empty folder name", build(2, {{"src//a.rs"}})},
      {"a path from the root", build(2, {{"/etc/a"}})},
      {"a folder name over 1,024 bytes", build(2, {{std::string(1025, 'd') + "/f"}})},
      {"a file name over 1,024 bytes", build(2, {{"d/" + std::string(1025, 'f')}})},
      {"a path over 4,096 bytes",
       build(2, {{std::string(1000, 'a') + "/" + std::string(1000, 'b') + "/" + std::string(1000, 'c') + "/" +
                  std::string(1000, 'd') + "/" + std::string(93, 'e')}})},
      {"an extension running past the data", build(2, sound, extension("TREE", Bytes(4, 0), 1000))},
      {"bytes after the last extension", [&] {
         Bytes ext = extension("TREE", Bytes(4, 0));
         ext.push_back(0);
         return build(2, sound, ext);
       }()},
      {"a link shorter than an object id", build(2, sound, junk_link)},
      {"a link naming a shared index nobody has", build(2, sound, extension("link", Bytes(20, 7)))},
  };
  for (const Case& c : cases) EXPECT_FALSE(read_alone(c.data)) << c.name;

  // The length field of a path of 4,095 bytes or more is 0xFFF; any path
  // may say so.
  EXPECT_TRUE(read_alone(build(2, {{"src/abc", 0, 0100644, 0xFFF}})));
  // A link whose id is all zero names no shared index.
  EXPECT_TRUE(read_alone(build(2, sound, extension("link", Bytes(20, 0)))));
}

TEST(GitIndexHostile, EveryTruncationGivesNothingOrTheWhole) {
  for (const char* version : {"2", "4"}) {
    testing::GitRepo repo;
    repo.add("src/lib/a.rs");
    repo.add("docs/b.md");
    repo.add("Caf\xC3\xA9/c");
    repo.git(std::string("update-index --index-version ") + version);
    Bytes full = repo.index();
    auto whole = read_alone(full);
    ASSERT_TRUE(whole);
    for (size_t n = 0; n < full.size(); ++n) {
      Bytes cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
      auto t = read_alone(cut);
      // Cut inside the trailing checksum, every entry is still there.
      if (t) {
        EXPECT_EQ(t->folders, whole->folders) << "version " << version << ", " << n << " bytes";
      }
    }
  }
}

TEST(GitIndexHostile, FolderAndCostLimitsHold) {
  auto many = [](uint32_t folders) {
    std::vector<Entry> entries;
    std::string prev;
    for (uint32_t i = 0; i < folders; ++i) {
      std::string path = "d" + std::to_string(1000000 + i) + "/f";
      entries.push_back({path, prev.size()});
      prev = path;
    }
    return build(4, entries);
  };
  auto at_limit = read_alone(many(kMaxFolders));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->folders.size(), kMaxFolders);
  EXPECT_LE(at_limit->cost, kMaxCost);
  EXPECT_FALSE(read_alone(many(kMaxFolders + 1)));

  Bytes small = build(2, {{"src/lib/a"}});  // costs 3 + 64 + 3 + 64
  EXPECT_TRUE(read_alone(small, 134));
  EXPECT_FALSE(read_alone(small, 133));
  // No caller gets more than the largest cost, whatever it asks for.
  EXPECT_EQ(read_alone(small, UINT64_MAX)->limit, kMaxCost);
}

// Version 4 lets each entry re-use a long path for a few bytes; the names
// looked up may not add up to more than the index's own length, so a small
// file cannot make the reader do unbounded work.
TEST(GitIndexHostile, NameBytesAreBoundedByTheIndexLength) {
  std::string a = std::string(999, 'a') + "b/f";
  std::string b = std::string(999, 'a') + "c/f";
  EXPECT_TRUE(read_alone(build(2, {{a}, {b}})));
  EXPECT_FALSE(read_alone(build(4, {{a}, {"c/f", 3}})));
}

}  // namespace
}  // namespace ferrolune::gitindex
