#include "core/records/command.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace ferrolune::records {
namespace {

// The message without its position suffix, which must be there.
std::string without_position(const Error& e) {
  std::string m = e.message();
  size_t at = m.find(" at line ");
  EXPECT_NE(at, std::string::npos) << m;
  return m.substr(0, at);
}

// The keys beyond the name and `wait`, which every request's keys hold.
std::string others(const Command& c) {
  json::Value keys = c.keys;
  EXPECT_EQ(keys["cmd"], c.cmd);
  EXPECT_TRUE(keys["wait"].is_boolean());
  keys.erase("cmd");
  keys.erase("wait");
  return json::write_compact(keys);
}

TEST(Command, OnlyCmdLeavesEveryOtherKeyUnset) {
  Command c = read_command(R"({"cmd":"status"})").value();
  EXPECT_EQ(c.cmd, "status");
  EXPECT_FALSE(c.minutes || c.dest);
  EXPECT_EQ(json::write_compact(c.keys), R"({"cmd":"status","wait":false})");
}

TEST(Command, SharedKeysAndTheOthers) {
  Command c = read_command(
                  R"( {"x":[1,{"y":null}],"seq":7,"snapshot":"a1","path":"/p","dest":"/d",)"
                  R"("wait":true,"minutes":5,"sample":0.25,"cmd":"restore","full":true} )"
                  "\t\r\n")
                  .value();
  EXPECT_EQ(c.cmd, "restore");
  EXPECT_EQ(c.minutes, 5u);
  EXPECT_EQ(c.dest, "/d");
  EXPECT_EQ(json::write_compact(c.keys),
            R"({"cmd":"restore","dest":"/d","full":true,"minutes":5,"path":"/p","sample":0.25,)"
            R"("seq":7,"snapshot":"a1","wait":true,"x":[1,{"y":null}]})");
}

// Requests that read, and what they read as.
TEST(Command, EdgesThatRead) {
  struct Case {
    const char* line;
    const char* others;  // compact
  };
  const Case cases[] = {
      // `full` of any kind is kept as sent; only `run` decides what it means.
      {R"({"cmd":"run","full":true})", R"({"full":true})"},
      {R"({"cmd":"run","full":"yes"})", R"({"full":"yes"})"},
      // A key of one command given twice: the last stays.
      {R"({"cmd":"search","limit":1,"query":"a","limit":2})", R"({"limit":2,"query":"a"})"},
      {R"({"cmd":"x","o":{"a":1},"o":[2]})", R"({"o":[2]})"},
      // Keys are compared exactly: a capital C is not `cmd`.
      {R"({"cmd":"status","Cmd":"quit"})", R"({"Cmd":"quit"})"},
      {R"({"minutes":null,"seq":null,"snapshot":null,"path":null,"dest":null,"sample":null,)"
       R"("cmd":"pause"})",
       "{}"},
  };
  for (const Case& c : cases) {
    auto r = read_command(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().message();
    EXPECT_EQ(others(*r), c.others) << c.line;
    EXPECT_FALSE(r->minutes) << c.line;
  }
  // A key spelt with escapes is still the typed key.
  EXPECT_EQ(read_command(R"({"c\u006dd":"status","p\u0061th":"/a"})").value().keys["path"], "/a");
  // An integer sample is taken as the same double.
  Command sample = read_command(R"({"cmd":"check","sample":1})").value();
  EXPECT_EQ(sample.keys["sample"], 1.0);
  EXPECT_EQ(read_command(R"({"cmd":"pause","minutes":0})").value().minutes, 0u);
}

TEST(Command, EdgesThatFail) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"{}", "missing field `cmd`"},
      {R"({"Cmd":"status"})", "missing field `cmd`"},
      {R"({"cmd":"a","cmd":"b"})", "duplicate field `cmd`"},
      {R"({"cmd":"a","path":"/x","path":"/y"})", "duplicate field `path`"},
      // Refused before its value is read: the broken value is never reached.
      {R"({"cmd":"a","wait":false,"wait":)", "duplicate field `wait`"},
      {R"({"cmd":"a","minutes":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"cmd":"a","minutes":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"cmd":"a","seq":1e2})", "invalid type: floating point `100.0`, expected u64"},
      {R"({"cmd":"a","seq":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"cmd":"a","wait":null})", "invalid type: null, expected a boolean"},
      {R"({"cmd":"a","wait":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"cmd":3})", "invalid type: integer `3`, expected a string"},
      {R"({"cmd":null})", "invalid type: null, expected a string"},
      {R"({"cmd":"a","snapshot":5})", "invalid type: integer `5`, expected a string"},
      {R"({"cmd":"a","sample":"0.5"})", "invalid type: string \"0.5\", expected f64"},
      {R"(["status"])", "invalid type: sequence, expected struct Command"},
      {R"("status")", "invalid type: string \"status\", expected struct Command"},
      {"5", "invalid type: integer `5`, expected struct Command"},
      {"null", "invalid type: null, expected struct Command"},
      {"", "EOF while parsing a value"},
      {" \t", "EOF while parsing a value"},
      {R"({"cmd":"status"}{"cmd":"quit"})", "trailing characters"},
      {R"({"cmd":"status"} x)", "trailing characters"},
      {R"({"cmd":"a","x":[1,2)", "EOF while parsing a list"},
      {R"({"cmd":"a",})", "trailing comma"},
      {R"({"cmd":"a" "x":1})", "expected `,` or `}`"},
      {R"({"cmd":"a","x":tru})", "expected ident"},
  };
  for (const Case& c : cases) {
    auto r = read_command(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_TRUE(r.error().is<json::JsonError>()) << c.line;
    EXPECT_EQ(without_position(r.error()), c.message) << c.line;
  }
  EXPECT_EQ(read_command(R"({"cmd":"a","cmd":"b"})").error().message(),
            "duplicate field `cmd` at line 1 column 16");
}

// The request object is the first level; the limit holds inside its keys.
TEST(Command, DepthInsideTheKeys) {
  auto nested = [](size_t levels) {
    // levels counts the request object itself.
    std::string s = R"({"cmd":"a","deep":)";
    s.append(levels - 1, '[');
    s.append(levels - 1, ']');
    return s + "}";
  };
  Command ok = read_command(nested(127)).value();
  size_t arrays = 1;
  for (const json::Value* v = &ok.keys["deep"]; !v->empty(); v = &(*v)[0]) ++arrays;
  EXPECT_EQ(arrays, 126u);

  auto r = read_command(nested(128));
  ASSERT_FALSE(r);
  EXPECT_EQ(without_position(r.error()), "recursion limit exceeded");
  // Objects count as arrays do.
  std::string objects = R"({"cmd":"a","o":)";
  for (int i = 0; i < 127; ++i) objects += R"({"k":)";
  objects += "1";
  objects.append(127, '}');
  objects += "}";
  auto o = read_command(objects);
  ASSERT_FALSE(o);
  EXPECT_EQ(without_position(o.error()), "recursion limit exceeded");
}

TEST(Conditions, ReadFromTheKeys) {
  struct Case {
    const char* line;
    Conditions want;
  };
  const Case cases[] = {
      {R"({"cmd":"conditions"})", {}},
      {R"({"cmd":"conditions","on_battery":true,"thermal_serious":true,"limit":"x"})",
       {true, false, true, false}},
      {R"({"cmd":"conditions","low_power":true,"expensive_network":true,"path":"/a"})",
       {false, true, false, true}},
      // The keys keep the last of a repeated key, and so do the conditions.
      {R"({"cmd":"conditions","on_battery":1,"on_battery":false})", {}},
  };
  for (const Case& c : cases) {
    Command cmd = read_command(c.line).value();
    auto r = read_conditions(cmd.keys);
    ASSERT_TRUE(r) << c.line << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.line;
  }

  struct Bad {
    const char* line;
    const char* message;  // no position: read from a value
  };
  const Bad bad[] = {
      {R"({"cmd":"conditions","on_battery":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"cmd":"conditions","low_power":null})", "invalid type: null, expected a boolean"},
      {R"({"cmd":"conditions","thermal_serious":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      // Of two wrong keys, the first in byte order is reported.
      {R"({"cmd":"conditions","on_battery":0,"expensive_network":[]})",
       "invalid type: sequence, expected a boolean"},
  };
  for (const Bad& b : bad) {
    auto r = read_conditions(read_command(b.line).value().keys);
    ASSERT_FALSE(r) << b.line;
    EXPECT_EQ(r.error().message(), b.message) << b.line;
  }
}

}  // namespace
}  // namespace ferrolune::records
