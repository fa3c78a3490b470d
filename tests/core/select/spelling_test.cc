/*
 * Checks that names differing only in letter case or in how accents are composed count as the
 * same, and that a typed path is turned into the spelling stored on disk. The first test compares
 * the keys same_name gives for pairs of strings. The others build folders in a temporary directory
 * and pass typed paths to on_disk, expecting the stored spelling, or the path as typed when it
 * leads nowhere.
 */
#include "core/select/spelling.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/select/gitindex.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::excludes {
namespace {
namespace fs = std::filesystem;

const std::string kCafeNfc = "Caf\xC3\xA9";      // é as one character
const std::string kCafeNfd = "Cafe\xCC\x81";     // e + combining acute
const std::string kCafeUpper = "CAF\xC3\x89";    // É

TEST(SpellingTest, KeysIgnoreCaseAndComposition) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {kCafeNfc, kCafeNfd, true},
      {kCafeNfc, kCafeUpper, true},
      {"Stra\xC3\x9F" "e", "STRASSE", true},  // ß takes its full upper case
      {"src", "SRC", true},
      {"\xC3\x85ngstr\xC3\xB6m", "A\xCC\x8Angstro\xCC\x88m", true},
      // A Hangul syllable against its jamo.
      {"\xED\x95\x9C", "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", true},
      {"Cafe", kCafeNfc, false},
      {"a\xFF", "A\xFF", false},  // not UTF-8: the bytes are their own key
  };
  for (const Case& c : cases) {
    // Only whether two keys match is tested, so the form of a key may change without breaking
    // this.
    EXPECT_EQ(gitindex::same_name(c.a) == gitindex::same_name(c.b), c.same) << c.a << " / " << c.b;
  }
}

class OnDiskTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"ferrolune-spelling"};
};

TEST_F(OnDiskTest, ComposedTypingFindsDecomposedFolder) {
  fs::create_directories(dir_ / kCafeNfd / "Docs");
  EXPECT_EQ(on_disk(dir_ / kCafeNfc / "Docs"), dir_ / kCafeNfd / "Docs");
}

TEST_F(OnDiskTest, LowerCaseTypingFindsStoredCase) {
  fs::create_directories(dir_ / "Projects" / "Stra\xC3\x9F" "e");
  EXPECT_EQ(on_disk(dir_ / "projects" / "STRASSE"), dir_ / "Projects" / "Stra\xC3\x9F" "e");
}

TEST_F(OnDiskTest, MissingPathComesBackUnchanged) {
  fs::create_directories(dir_ / "Projects");
  // Projects exists, yet with the last part missing even "projects" keeps its typed case: no
  // half-corrected path comes back.
  fs::path typed = dir_ / "projects" / "nothing-here";
  EXPECT_EQ(on_disk(typed), typed);
  EXPECT_EQ(on_disk("relative/nowhere"), fs::path("relative/nowhere"));
}

TEST_F(OnDiskTest, ExactSpellingWinsOverAnotherComposition) {
  // Linux stores both; whichever is listed first, the exact one is kept.
  fs::create_directories(dir_ / kCafeNfd);
  fs::create_directories(dir_ / kCafeNfc);
  EXPECT_EQ(on_disk(dir_ / kCafeNfc), dir_ / kCafeNfc);
  EXPECT_EQ(on_disk(dir_ / kCafeNfd), dir_ / kCafeNfd);
}

TEST_F(OnDiskTest, InvalidUtf8NamesAndDotsPassThrough) {
  std::string raw = "bad\xFFname";
  fs::create_directories(dir_ / raw / "x");
  // Paths compare part by part, so a dropped "." would fail here, as would a folded ".." below.
  EXPECT_EQ(on_disk(dir_ / raw / "." / "x"), dir_ / raw / "." / "x");
  EXPECT_EQ(on_disk(dir_ / raw / "x" / ".."), dir_ / raw / "x" / "..");
}

}  // namespace
}  // namespace ferrolune::excludes
