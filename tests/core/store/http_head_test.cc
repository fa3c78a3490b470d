/*
 * Checks how an HTTP answer's head is read line by line. The read helper feeds lines to a
 * HeadReader until take reports an error or a complete head. The tests then look at the status,
 * the header lookup, the refusals, the size limits and the parsing of the declared length. A
 * reader keeps its state between calls, so lines must come in wire order, starting with a status
 * line.
 */
#include "core/store/http_head.h"

#include <gtest/gtest.h>

namespace ferrolune::store::http {
namespace {

// Feeds the lines; gives the head once complete, or the first failure's text.
std::variant<Head, std::string, std::monostate> read(const std::vector<std::string>& lines) {
  HeadReader reader;
  for (const auto& line : lines) {
    // take has three outcomes: an error, false while more lines are needed, and true once the head
    // is complete.
    auto done = reader.take(line);
    if (!done) return done.error().message();
    if (*done) return reader.head();
  }
  // The lines ran out with neither a head nor an error; this third state makes a test that expects
  // either one fail.
  return std::monostate{};
}

TEST(HeadReaderTest, ReadsTheFinalHead) {
  // The blank line after the 100 ends only an interim head, so reading goes on to the 206.
  auto got = read({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 206 Partial Content\r\n",
                   "Content-Range: bytes 0-9/100\r\n", "X-Amz-Meta:  spaced  value \t\r\n",
                   "X-Folded: one\r\n", " two\r\n", "Content-Range: second\r\n", "\r\n"});
  ASSERT_TRUE(std::holds_alternative<Head>(got));
  const Head& head = std::get<Head>(got);
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("content-range"), "bytes 0-9/100") << "the first of a repeated name";
  EXPECT_EQ(head.header("x-amz-meta"), "spaced  value");
  EXPECT_EQ(head.header("x-folded"), "one two");
  EXPECT_EQ(head.header("Content-Range"), std::nullopt) << "names are looked up in lower case";
}

TEST(HeadReaderTest, LinesAfterTheHeadAreIgnored) {
  HeadReader reader;
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "\r\n"}) ASSERT_TRUE(reader.take(line));
  EXPECT_TRUE(reader.take("Trailer: x\r\n").value());
  EXPECT_TRUE(reader.take("garbage").value());
  EXPECT_TRUE(reader.head().headers.empty());
}

TEST(HeadReaderTest, RefusesWhatIsNotAHead) {
  const std::vector<std::vector<std::string>> cases = {
      {"Content-Length: 1\r\n"},
      {"HTTP/1.1\r\n"},
      {"HTTP/1.1 2x0 OK\r\n"},
      {"HTTP/1.1 20 OK\r\n"},
      {"HTTP/1.1 099 Low\r\n"},
      {"HTTP/1.1 200 OK\r\n", " folded first\r\n"},
      {"HTTP/1.1 200 OK\r\n", "no colon\r\n"},
      {"HTTP/1.1 200 OK\r\n", ": no name\r\n"},
  };
  for (const auto& lines : cases) {
    auto got = read(lines);
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << lines.back();
    EXPECT_EQ(std::get<std::string>(got), "storage sent an answer whose head can't be read");
  }
}

TEST(HeadReaderTest, RefusesAnEndlessHead) {
  HeadReader reader;
  ASSERT_TRUE(reader.take("HTTP/1.1 200 OK\r\n"));
  Result<bool> last = false;
  size_t lines = 0;
  // The factor of ten only ends the loop should the limit not hold.
  while (last && lines < 10 * HeadReader::kMostHeaders) {
    last = reader.take("X-Many: v\r\n");
    ++lines;
  }
  EXPECT_FALSE(last);
  // kMostHeaders headers are taken and the next one is refused.
  EXPECT_EQ(lines, HeadReader::kMostHeaders + 1);

  HeadReader big;
  ASSERT_TRUE(big.take("HTTP/1.1 200 OK\r\n"));
  EXPECT_FALSE(big.take("X-Big: " + std::string(HeadReader::kLargestHead, 'v') + "\r\n"));
}

TEST(HeadTest, DeclaredLength) {
  struct Case {
    std::optional<std::string> value;
    std::optional<uint64_t> length;
  };
  // The largest 64-bit number is still read; one more overflows and counts as no length.
  for (const Case& c : {Case{"0", 0}, Case{"134217729", 134'217'729},
                        Case{"18446744073709551615", UINT64_MAX}, Case{"18446744073709551616", {}},
                        Case{"", {}}, Case{"12x", {}}, Case{"-1", {}}, Case{std::nullopt, {}}}) {
    Head head{200, {}};
    if (c.value) head.headers.emplace_back("content-length", *c.value);
    EXPECT_EQ(head.declared_length(), c.length) << c.value.value_or("(none)");
  }
}

}  // namespace
}  // namespace ferrolune::store::http
