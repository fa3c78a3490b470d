/*
 * Checks the stored list of segment names: how its text splits into names and ids, how a list is
 * loaded, added to and swapped for another, and what a power cut leaves. The tests read the file
 * back both as raw bytes and through a fresh load(), so the file and the set in memory are checked
 * separately. The plain splitter takes a last line without its line feed, while load() drops it,
 * since there it may be a torn append.
 */
#include "core/index/seen_segments.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/hex.h"
#include "platform/durable.h"
#include "tests/support/power_cut_disk.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::index {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

void write_text(const fs::path& file, std::string_view text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A line feed ends a line rather than starting another, so "a\nb\n" gives two names and a lone
// "\n" gives one empty name. One carriage return at a line's end goes with it: "a\r\r\n" keeps its
// first "\r", and one in mid-line stays.
TEST(ReadNames, SplitsLinesAsStored) {
  struct Case {
    std::string text;
    Names names;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n", {"a\rb"}},
      {"b\r", {"b"}},
      {" a \n\tb\n", {" a ", "\tb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_names(c.text), c.names) << c.text;
}

// Upper and lower case digits give the same id. A line one digit short, two digits long or with a
// space at either end is passed over without an error.
TEST(ReadIds, KeepsOnlyLinesOf32HexDigits) {
  const std::string lower = "00112233445566778899aabbccddeeff";
  const Id16 id = *hex::decode_id(lower);
  struct Case {
    std::string line;
    bool kept;
  };
  const std::vector<Case> cases = {
      {lower, true},
      {"00112233445566778899AABBCCDDEEFF", true},
      {"00112233445566778899aAbBcCdDeEfF", true},
      {lower + "\r", true},
      {lower.substr(0, 31), false},
      {lower + "00", false},
      {lower + " ", false},
      {" " + lower, false},
      {"g0112233445566778899aabbccddeeff", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::set<Id16> want;
    if (c.kept) want.insert(id);
    EXPECT_EQ(read_ids(c.line + "\n"), want) << c.line;
  }
  EXPECT_EQ(read_ids(lower + "\nnot an id\n" + lower + "\n").size(), 1u);
}

// A power cut leaves an append torn (a last line without its line feed) or
// its length landed and its bytes zeros; neither is a name, nor is an empty
// line, and reading one as a name makes a segment look gone from storage.
TEST(SeenSegments, LoadsWholeLinesAsNamesAndPassesOverTornOnes) {
  testing::TempDir dir;
  // Built by count, because a zero inside a plain literal would end the string early.
  const std::string nul(4, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::unordered_set<std::string> names;
  };
  const std::vector<Case> cases = {
      {"whole lines", "a\nb\n", {"a", "b"}},
      {"line ends of two bytes", "a\r\nb\r\n", {"a", "b"}},
      {"not UTF-8", "\xFF\n", {"\xEF\xBF\xBD"}},
      {"partial last line", "a\nb", {"a"}},
      {"only a partial line", "ab", {}},
      {"torn line of zeros at the end", "a\n" + nul, {"a"}},
      {"line of zeros", "a\n" + nul + "\nb\n", {"a", "b"}},
      {"zeros glued to a name", "a\n" + nul + "b\n", {"a"}},
      {"zero inside a name", "a\nb" + nul + "c\nd\n", {"a", "d"}},
      {"empty line", "a\n\nb\n", {"a", "b"}},
  };
  for (const Case& c : cases) {
    // Opening the stream for writing empties the file, so no bytes of an earlier case remain.
    write_text(dir / "segments", c.bytes);
    EXPECT_EQ(SeenSegments::load(dir / "segments").names(), c.names) << c.name;
  }
  // A missing file and a folder at the path both load as an empty list instead of an error.
  EXPECT_TRUE(SeenSegments::load(dir / "absent").names().empty());
  fs::create_directory(dir / "folder");
  EXPECT_TRUE(SeenSegments::load(dir / "folder").names().empty());
}

// The file grows by a line per add while the set holds a name once, so adding "a", "b", "a" gives
// three lines and two names. The file must be open to its owner alone.
TEST(SeenSegments, AddAppendsALineEvenForAKnownName) {
  testing::TempDir dir;
  auto list = SeenSegments::load(dir / "segments");
  ASSERT_TRUE(list.add("a"));
  ASSERT_TRUE(list.add("b"));
  ASSERT_TRUE(list.add("a"));
  EXPECT_EQ(read_text(dir / "segments"), "a\nb\na\n");
  EXPECT_EQ(list.names(), (std::unordered_set<std::string>{"a", "b"}));
  EXPECT_EQ(fs::status(dir / "segments").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(SeenSegments::load(dir / "segments").names(), list.names());
}

// The next name neither finishes a torn line nor is glued to one.
TEST(SeenSegments, AddCutsOffATornLastLine) {
  testing::TempDir dir;
  for (const std::string& torn : {std::string("hal"), std::string(4, '\0')}) {
    write_text(dir / "segments", "a\n" + torn);
    auto list = SeenSegments::load(dir / "segments");
    ASSERT_TRUE(list.add("b"));
    ASSERT_TRUE(list.add("c"));
    EXPECT_EQ(read_text(dir / "segments"), "a\nb\nc\n");
    EXPECT_EQ(SeenSegments::load(dir / "segments").names(),
              (std::unordered_set<std::string>{"a", "b", "c"}));
  }
}

// Added names are synced: a power cut right after leaves them all, and
// nothing it leaves reads as a name that was never added.
TEST(SeenSegments, AddedNamesOutliveAPowerCut) {
  for (auto tail : {testing::PowerCutDisk::Tail::Dropped, testing::PowerCutDisk::Tail::Zeros}) {
    // Each round sets the cut one step later than the round before. The loop ends with the first
    // round that gets through its writes with the power still on.
    for (uint64_t step = 1;; ++step) {
      SCOPED_TRACE(step);
      testing::TempDir dir;
      fs::create_directory(dir / "side");
      testing::PowerCutDisk power(dir.path(), tail);
      power.cut_at(step);
      std::unordered_set<std::string> added;
      {
        platform::UseDisk use(power);
        auto list = SeenSegments::load(dir / "segments");
        auto side = SeenSegments::load(dir / "side" / "segments");
        for (const char* name : {"a", "b"}) {
          // A name is owed after the cut only if add() reported success. A failed one may or may
          // not have landed, so the last loop allows "a", "b" and "c" without demanding them.
          if (list.add(name)) added.insert(name);
        }
        // A successful adopt replaces the list's names, so from then on "c" alone is owed. If it
        // fails, the names added before it must still be there.
        if (side.add("c") && list.adopt(side)) added = {"c"};
      }
      const bool went = power.power_went();
      power.cut();
      std::unordered_set<std::string> read = SeenSegments::load(dir / "segments").names();
      for (const std::string& name : added) EXPECT_TRUE(read.contains(name)) << name;
      for (const std::string& name : read) {
        EXPECT_TRUE(name == "a" || name == "b" || name == "c") << name;
      }
      if (!went) break;
    }
  }
}

TEST(SeenSegments, FailedAddLeavesTheSetAsItWas) {
  testing::TempDir dir;
  // The parent folder does not exist. load() still gives an empty list, and the failure shows
  // first in add(), which must not leave in the set a name that the file does not hold.
  auto list = SeenSegments::load(dir / "missing" / "segments");
  auto added = list.add("a");
  ASSERT_FALSE(added);
  EXPECT_EQ(os_code(added.error()), ENOENT);
  EXPECT_TRUE(list.names().empty());
}

TEST(SeenSegments, AdoptTakesTheSideListOrAgreesNothingWasSeen) {
  testing::TempDir dir;
  fs::create_directory(dir / "side");
  auto list = SeenSegments::load(dir / "segments");
  ASSERT_TRUE(list.add("old"));
  auto side = SeenSegments::load(dir / "side" / "segments");
  ASSERT_TRUE(side.add("new"));

  ASSERT_TRUE(list.adopt(side));
  EXPECT_EQ(list.names(), (std::unordered_set<std::string>{"new"}));
  EXPECT_TRUE(side.names().empty());
  EXPECT_EQ(read_text(dir / "segments"), "new\n");
  EXPECT_FALSE(fs::exists(dir / "side" / "segments"));

  // The first adopt took the side's file away, so this list loads empty. Adopting it removes the
  // main list's file as well as its names.
  auto empty_side = SeenSegments::load(dir / "side" / "segments");
  ASSERT_TRUE(list.adopt(empty_side));
  EXPECT_TRUE(list.names().empty());
  EXPECT_FALSE(fs::exists(dir / "segments"));
}

}  // namespace
}  // namespace ferrolune::index
