/*
 * Pins what the JSON reader accepts, the exact text and position of its errors, and the value it
 * builds. Most tests go through parse() and compare either the value or its compact text. The
 * later ones drive the two pull inputs by hand: TextInput reads straight from text and adds a line
 * and column to its errors, while ValueInput walks a parsed value and has no position to give. The
 * last test fixes the wording that type and name errors are put together from.
 */
#include "core/json/json_reader.h"

#include <gtest/gtest.h>

#include "base/error_kinds.h"
#include "core/json/json_writer.h"

namespace ferrolune::json {
namespace {

// Folds success and failure into one string, so a comparison that fails shows the reader's error
// instead of stopping at a missing value.
std::string read_back(std::string_view text) {
  auto v = parse(text);
  return v ? write_compact(*v) : "error: " + v.error().message();
}

// Every generic error text of the reader, with the position where reading
// stopped.
TEST(JsonReader, ErrorTexts) {
  struct Case {
    std::string text;
    const char* message;
  };
  // The column is that of the last byte taken in. A word cut off by the end of the text is an EOF
  // error, while a wrong letter is "expected ident": "nul" against "nulx". Bytes that are not
  // UTF-8 are reported at the closing quote, so "\xff" between quotes gives column 3. A leading
  // surrogate followed by another escape is refused after that escape has been read: 1 + 6 + 6 =
  // column 13. A byte order mark is not skipped.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"\0\"", 3), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\n\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\"\\u12\"", "unexpected end of hex escape at line 1 column 6"},
      {"\"\\uZZZZ\"", "unexpected end of hex escape at line 1 column 4"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      // Lines count from 1, columns in bytes from 1 (0 at the start of a line).
      {"\n\n  [\n x", "expected value at line 4 column 2"},
      {"{\"a\":\n\n  tru}", "expected ident at line 3 column 6"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message(), c.message) << c.text;
    EXPECT_TRUE(v.error().is<JsonError>());
    // Besides being a JsonError, a parse failure must count as internal to the code that sorts
    // errors by kind.
    EXPECT_TRUE(store::is_internal(v.error()));
  }
}

TEST(JsonReader, DepthLimit) {
  // 127 levels read; the 128th fails, for arrays, objects and a mix.
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
  EXPECT_FALSE(parse(std::string(128, '[') + std::string(128, ']')));
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  EXPECT_TRUE(parse(objects + "1" + std::string(127, '}')));
  // One object more makes 128 levels. Each opening is five bytes long, so the 128th brace stands
  // at 127 * 5 + 1 = column 636.
  auto deeper = parse("{\"a\":" + objects + "1" + std::string(128, '}'));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().message(), "recursion limit exceeded at line 1 column 636");
  std::string mixed;
  for (int i = 0; i < 64; ++i) mixed += "[{\"k\":";
  EXPECT_FALSE(parse(mixed));
  // Far past the limit, a long text of brackets fails fast and small.
  auto huge = parse(std::string(1 << 20, '['));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, ValueModel) {
  // A whole number becomes unsigned when it is not negative and signed when it is, as long as it
  // fits 64 bits. One step past either end, as in 18446744073709551616, it becomes a double and
  // loses digits. A number too small for a double, 1e-400, reads as 0.0, whereas one too large,
  // 1e400, is an error.
  Value v = parse(R"([0, 18446744073709551615, -1, -9223372036854775808, -0, 2.0, 1e2,
                      18446744073709551616, -9223372036854775809, 1e-400])")
                .value();
  EXPECT_EQ(v[0].type(), Value::value_t::number_unsigned);
  EXPECT_EQ(v[1].get<uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(v[2].type(), Value::value_t::number_integer);
  EXPECT_EQ(v[3].get<int64_t>(), INT64_MIN);
  EXPECT_EQ(v[4].type(), Value::value_t::number_float);  // -0 is a double
  EXPECT_TRUE(std::signbit(v[4].get<double>()));
  EXPECT_EQ(v[5].type(), Value::value_t::number_float);
  EXPECT_EQ(v[6].get<double>(), 100.0);
  EXPECT_EQ(v[7].type(), Value::value_t::number_float);  // too large for u64
  EXPECT_EQ(v[8].type(), Value::value_t::number_float);
  EXPECT_EQ(v[9].get<double>(), 0.0);
  // Doubles are written with a fraction or an exponent, 1e2 as 100.0, so they read back as doubles
  // and not as integers.
  EXPECT_EQ(write_compact(v),
            "[0,18446744073709551615,-1,-9223372036854775808,-0.0,2.0,100.0,"
            "1.8446744073709552e19,-9.223372036854776e18,0.0]");
}

TEST(JsonReader, ObjectsSortAndKeepTheLastKey) {
  EXPECT_EQ(read_back(R"({"b":1,"a":2,"c":{"z":0,"y":[]}})"), R"({"a":2,"b":1,"c":{"y":[],"z":0}})");
  // The repeated key keeps its last value, 3. The reader itself does not refuse repeats; that is
  // left to the record layer.
  EXPECT_EQ(read_back(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
  // Byte order, not alphabetical order: upper case and non-ASCII sort by byte.
  EXPECT_EQ(read_back("{\"\xc3\xa9\":1,\"b\":2,\"B\":3,\"\":4}"),
            "{\"\":4,\"B\":3,\"b\":2,\"\xc3\xa9\":1}");
}

TEST(JsonReader, Strings) {
  EXPECT_EQ(parse(R"("\"\\\/\b\f\n\r\t")").value().get<std::string>(), "\"\\/\b\f\n\r\t");
  // The two surrogate escapes join into one character of four bytes, which makes 2 + 3 + 4 + 1 =
  // 10 bytes in all. The length is passed because the text ends in a zero byte, which is allowed
  // when escaped and refused when raw.
  EXPECT_EQ(parse(R"("\u00e9\u20AC\uD83D\uDE00\u0000")").value().get<std::string>(),
            std::string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\0", 10));
  EXPECT_EQ(parse("\"caf\xc3\xa9\"").value().get<std::string>(), "caf\xc3\xa9");
  // The delete character and the slash need no escape, and the writer adds none.
  EXPECT_EQ(read_back("\"\x7f/\""), "\"\x7f/\"");
}

TEST(JsonReader, WhiteSpace) {
  EXPECT_EQ(read_back(" \t\r\n[ 1 ,\n\t2 ] \r\n"), "[1,2]");
  EXPECT_FALSE(parse("[1,\f2]"));  // form feed is not white space
  // A no-break space is not white space to JSON either.
  EXPECT_FALSE(parse("\xc2\xa0[]"));
}

TEST(JsonReader, TextInputCalls) {
  TextInput in(R"({"a": [1, "x", null], "b": true})");
  std::string_view key;
  bool more;
  ASSERT_TRUE(in.begin_object("a map"));
  ASSERT_TRUE(in.next_key(key, more));
  EXPECT_TRUE(more);
  EXPECT_EQ(key, "a");
  // Reading from text needs this step between a key and its value. The ValueInput test below goes
  // from the key straight to the value.
  ASSERT_TRUE(in.member_value());
  ASSERT_TRUE(in.begin_array("a sequence"));
  ASSERT_TRUE(in.next_item(more));
  Number n;
  ASSERT_TRUE(in.read_number(n, "u64"));
  EXPECT_EQ(n.u, 1u);
  ASSERT_TRUE(in.next_item(more));
  EXPECT_FALSE(in.read_number(n, "u64"));
  // The position is the end of the offending string: its closing quote is byte 13 of the text.
  EXPECT_EQ(in.error(), "invalid type: string \"x\", expected u64 at line 1 column 13");
}

TEST(JsonReader, ValueInputErrorsHaveNoPosition) {
  Value v = parse(R"({"a":[1,2,3],"b":"text"})").value();
  ValueInput in(v);
  std::string_view key;
  bool more;
  ASSERT_TRUE(in.begin_object("a map"));
  ASSERT_TRUE(in.next_key(key, more));
  EXPECT_EQ(key, "a");
  ASSERT_TRUE(in.begin_array("a sequence"));
  ASSERT_TRUE(in.next_item(more));
  ASSERT_TRUE(in.skip_value());
  // One of the three items has been taken. A value knows its full length, so the error names 3 and
  // not the number of items left over.
  EXPECT_FALSE(in.end_array());
  EXPECT_EQ(in.error(), "invalid length 3, expected fewer elements in array");

  ValueInput strings(v);
  ASSERT_TRUE(strings.begin_object("a map"));
  ASSERT_TRUE(strings.next_key(key, more));
  // Asking for the next key without reading the first one's value passes over that value.
  ASSERT_TRUE(strings.next_key(key, more));
  EXPECT_EQ(key, "b");
  std::string s;
  ASSERT_TRUE(strings.read_string(s, "a string"));
  EXPECT_EQ(s, "text");
  EXPECT_EQ(v["b"], "");  // moved out: the value is used up
}

TEST(JsonReader, FoundTexts) {
  EXPECT_EQ(msg::found(Value()), "null");
  EXPECT_EQ(msg::found(Value(true)), "boolean `true`");
  EXPECT_EQ(msg::found(Value(uint64_t{7})), "integer `7`");
  EXPECT_EQ(msg::found(Value(int64_t{-7})), "integer `-7`");
  EXPECT_EQ(msg::found(Value(2.0)), "floating point `2.0`");
  EXPECT_EQ(msg::found(Value("a\"b")), "string \"a\\\"b\"");
  EXPECT_EQ(msg::found(Value::array()), "sequence");
  EXPECT_EQ(msg::found(Value::object()), "map");
  std::string_view names[] = {"local", "s3", "cloud"};
  // The second argument is how many of the names count. One stands alone, two are joined by "or",
  // and three take the form "one of". With a count of zero the name list may be null.
  EXPECT_EQ(msg::one_of(names, 1), "`local`");
  EXPECT_EQ(msg::one_of(names, 2), "`local` or `s3`");
  EXPECT_EQ(msg::one_of(names, 3), "one of `local`, `s3`, `cloud`");
  EXPECT_EQ(msg::unknown_variant("ftp", names, 3),
            "unknown variant `ftp`, expected one of `local`, `s3`, `cloud`");
  EXPECT_EQ(msg::unknown_variant("x", nullptr, 0), "unknown variant `x`, there are no variants");
  EXPECT_EQ(msg::unknown_field("x", nullptr, 0), "unknown field `x`, there are no fields");
  EXPECT_EQ(msg::elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(msg::elements_in_sequence(2), "2 elements in sequence");
}

}  // namespace
}  // namespace ferrolune::json
