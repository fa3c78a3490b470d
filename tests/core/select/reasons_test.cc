#include "core/select/reasons.h"

#include <gtest/gtest.h>

#include <string>

namespace ferrolune::excludes {
namespace {

TEST(ReasonsTest, SafetyIsExactText) {
  EXPECT_TRUE(is_safety("system log"));
  EXPECT_TRUE(is_safety("repositories inside skipped folders, past the 1,024 that are kept"));
  for (const char* other : {"trash", "System log", "system log ", "system", ""}) {
    EXPECT_FALSE(is_safety(other)) << other;
  }
}

TEST(ReasonsTest, MarkReasons) {
  struct Case {
    std::string reason;
    bool marks;
  };
  const Case cases[] = {
      {"Python virtual environment", true},
      {"Xcode build output", true},
      {"Node.js dependencies, beside its project file", true},
      {"coverage output, ignored by its project", true},
      {"PHP dependencies, beside their project file", false},
      {"Wrangler cache", false},
      {"browser cache", false},
      {"system log", false},
      // Shorter than an ending, and an ending alone without the comma.
      {"project file", false},
      {"ignored by its project", false},
  };
  for (const Case& c : cases) EXPECT_EQ(goes_by_marks(c.reason), c.marks) << c.reason;
}

TEST(ReasonsTest, WorthCompressingByExtension) {
  struct Case {
    std::string path;
    bool worth;
  };
  const Case cases[] = {
      {"photo.JPG", false},
      {"/Users/a/movie.Mov", false},
      {"lib/tool.whl", false},
      {"a.tar.gz", false},
      {"notes.txt", true},
      {"archive.tar", true},
      {".zip", true},       // a hidden name has no extension
      {"README", true},     // no dot at all
      {"archive.", true},   // an empty extension
      {"folder.zip/", false},
      {"photo.jp\xffg", true},  // not UTF-8
      {"", true},
      {"/", true},
      {"..", true},
      {"dir.jpg/notes", true},  // only the last component counts
  };
  for (const Case& c : cases) EXPECT_EQ(worth_compressing(c.path), c.worth) << c.path;
}

}  // namespace
}  // namespace ferrolune::excludes
