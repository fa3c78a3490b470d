// What a restore's failures say: what is in the way and what to do for the
// failures a person can put right, naming the path that stands in the way
// (not always the one the call failed on); the system's words otherwise.
#include "core/restore/failure_text_internal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace ferrolune::restore {
namespace {
namespace fs = std::filesystem;

TEST(FailureText, SaysWhatIsInTheWayAndWhatToDo) {
  ferrolune::testing::TempDir dir("ferrolune-failure-text");
  const fs::path dest = dir / "dest";
  fs::create_directories(dest / "sub");
  std::ofstream(dest / "letter") << "x";
  const std::string full = "the disk that holds " + dest.string() +
                           " is full. Free up some space there, or restore somewhere else";
  auto not_a_folder = [](const fs::path& p) {
    return p.string() +
           " isn't a folder, and this restore needs a folder there. Move it out of the way, or "
           "restore somewhere else";
  };
  struct Case {
    int code;
    fs::path at;
    std::string text;
  };
  const Case cases[] = {
      {ENOSPC, dest / "sub/.tmp", full},
      {EEXIST, dest / "letter", not_a_folder(dest / "letter")},
      // The file in the way is found above the folder the call was making.
      {ENOTDIR, dest / "letter/inner/deeper", not_a_folder(dest / "letter")},
      {ENOTDIR, dest / "sub/inner", "Not a directory"},
      {EISDIR, dest / "sub",
       dest.string() + "/sub is a folder, and this restore puts a file there. Move the folder out "
                       "of the way, or restore somewhere else"},
      // The folder it can't write in is the nearest one that is there.
      {EACCES, dest / "sub/new/.tmp",
       "you can't write in " + (dest / "sub").string() +
           ". Give yourself write access to it, or restore somewhere else"},
      {EDQUOT, dest / "sub/.tmp",
       "you have used up your quota on the disk that holds " + dest.string() +
           ". Free up some of your space there, or restore somewhere else"},
      {EROFS, dest / "sub",
       "the disk that holds " + dest.string() +
           " is mounted read-only. Restore somewhere else, or mount it for writing"},
      // Refused for a cause the code doesn't tell (someone else's file, a
      // file locked against change): the system's words, not a guess.
      {EPERM, dest / "sub", "Operation not permitted"},
      {EEXIST, fs::path(), "File exists"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_text(c.code, c.at, dest), c.text) << c.code << " " << c.at;
  }

  EXPECT_EQ(failure_text(Error::os(EEXIST, "mkdir", dest / "letter"), dest),
            not_a_folder(dest / "letter"));
  EXPECT_EQ(failure_text(Error::text("blob 00 is missing").context("reading"), dest),
            "reading: blob 00 is missing");
}

// An attribute a file refused: a refusal is of the file, which the person
// may not change, not of the folder it is in; a value too long is the
// disk's, not the system's "Argument list too long".
TEST(FailureText, SaysWhyAnAttributeWasntPutBack) {
  const fs::path dest = "/restored";
  const fs::path file = dest / "sub/letter";
  struct Case {
    int code;
    std::string text;
  };
  const std::string yours = "you can't change " + file.string() +
                            ". Give yourself write access to it, or restore somewhere else";
  const std::string too_long =
      "its value is too long for the disk that holds /restored. Restore somewhere else";
  const Case cases[] = {
      {EACCES, yours},
      {EPERM, yours},
      {E2BIG, too_long},
      {ERANGE, too_long},
      {ENOSPC,
       "the disk that holds /restored is full. Free up some space there, or restore somewhere "
       "else"},
      {EIO, "Input/output error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attribute_failure_text("user.colour", c.code, file, dest),
              "putting back its attribute user.colour: " + c.text)
        << c.code;
  }
}

}  // namespace
}  // namespace ferrolune::restore
