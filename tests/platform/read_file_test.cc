#include "platform/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/error_kinds.h"
#include "platform/fd.h"
#include "tests/support/temp_dir.h"

namespace ferrolune::platform {
namespace {
namespace fs = std::filesystem;

// A result longer than the cap, and never longer than one byte past it, is
// how a caller tells an oversized file from one at the limit.
TEST(ReadFile, ReadsAtMostOneBytePastTheCap) {
  testing::TempDir dir;
  struct Case {
    size_t size;
    size_t got;
  };
  for (const Case& c : {Case{0, 0}, Case{9, 9}, Case{10, 10}, Case{11, 11}, Case{100'000, 11}}) {
    std::ofstream(dir / "f", std::ios::binary | std::ios::trunc) << std::string(c.size, 'x');
    auto bytes = read_file(dir / "f", 10);
    ASSERT_TRUE(bytes) << bytes.error().full();
    EXPECT_EQ(bytes->size(), c.got) << c.size;
  }
  std::ofstream(dir / "f", std::ios::binary | std::ios::trunc) << std::string(100'000, 'y');
  EXPECT_EQ(read_file(dir / "f", kNoCap).value(), Bytes(100'000, 'y'));
}

// Sizes the system reports are not trusted: files under /proc say 0 and
// still hold text, and a file read from an offset reads from there.
TEST(ReadFile, ReadsToTheEndWhateverTheReportedSize) {
  auto status = read_file("/proc/self/status", kNoCap);
  ASSERT_TRUE(status) << status.error().full();
  EXPECT_TRUE(as_text(*status).starts_with("Name:"));
  EXPECT_TRUE(as_text(*status).ends_with("\n"));
  EXPECT_GT(status->size(), 100u);

  testing::TempDir dir;
  std::ofstream(dir / "f") << "headbody";
  Fd fd(::open((dir / "f").c_str(), O_RDONLY));
  ASSERT_EQ(::lseek(fd.get(), 4, SEEK_SET), 4);
  EXPECT_EQ(as_text(read_to_end(fd.get(), 100, dir / "f").value()), "body");
}

// A buffer kept from one read to the next holds exactly the latest file,
// shorter or longer than the one before, with nothing left of the earlier.
TEST(ReadFile, AReusedBufferHoldsOnlyTheLatestFile) {
  testing::TempDir dir;
  Bytes buffer;
  for (const auto& [size, fill] : std::vector<std::pair<size_t, char>>{
           {70'000, 'a'}, {10, 'b'}, {0, 'c'}, {200'000, 'd'}, {5, 'e'}}) {
    std::ofstream(dir / "f", std::ios::binary | std::ios::trunc) << std::string(size, fill);
    ASSERT_TRUE(read_file_into(dir / "f", kNoCap, buffer));
    EXPECT_EQ(buffer, Bytes(size, static_cast<uint8_t>(fill))) << size;
  }
}

TEST(ReadFile, FailuresNameTheFile) {
  testing::TempDir dir;
  auto missing = read_file(dir / "missing", 10);
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().find<OsError>(), nullptr);
  EXPECT_EQ(os_code(missing.error()), ENOENT);
  EXPECT_EQ(missing.error().full(),
            fmt::format("open {}: No such file or directory (os error 2)", (dir / "missing").string()));
  auto folder = read_file(dir.path(), 10);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().full(),
            fmt::format("read {}: Is a directory (os error 21)", dir.path().string()));
}

}  // namespace
}  // namespace ferrolune::platform
