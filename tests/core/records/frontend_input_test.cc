/*
 * Checks how the sign-in answers and the handover are read from JSON, first from strings and then
 * from a descriptor. Both take an object with its keys in any order or an array by position, and
 * refuse unknown keys. Error texts are compared whole, position included, so a change in when the
 * parser notices a fault fails these tests too.
 */
#include "core/records/frontend_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace ferrolune::records {
namespace {

TEST(SignInAnswersInput, Readings) {
  struct Case {
    std::string input;
    std::optional<SignInAnswers> read;
    std::string error;
  };
  const SignInAnswers plain{"anna@example.com", "123456", std::nullopt};
  // The columns tell when a fault is noticed. A repeated or unknown key is refused as soon as it
  // is read: in the duplicate `email` case column 20 is the closing quote of the second key,
  // before its value. A missing field shows only at the closing brace, here column 13.
  const Case kCases[] = {
      {R"({"email":"anna@example.com","code":"123456"})", plain, ""},
      {"\n  {\"email\":\"anna@example.com\",\"code\":\"123456\",\"second\":null}\n", plain, ""},
      {R"({"code":"123456","second":"654321","email":"anna@example.com"})",
       SignInAnswers{"anna@example.com", "123456", "654321"}, ""},
      {R"(["anna@example.com","123456",null])", plain, ""},
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {R"({"email":"a","code":"1","remember":null})", std::nullopt,
       "unknown field `remember`, expected one of `email`, `code`, `second` at line 1 column 34"},
      {R"({"email":"a","code":"1","Email":"b"})", std::nullopt,
       "unknown field `Email`, expected one of `email`, `code`, `second` at line 1 column 31"},
      {R"({"email":"a","email":"b","code":"1"})", std::nullopt,
       "duplicate field `email` at line 1 column 20"},
      {R"({"email":"a"})", std::nullopt, "missing field `code` at line 1 column 13"},
      {R"({"email":"a","code":123456})", std::nullopt,
       "invalid type: integer `123456`, expected a string at line 1 column 26"},
      {R"({"email":null,"code":"1"})", std::nullopt,
       "invalid type: null, expected a string at line 1 column 13"},
      {R"(["a","1"])", std::nullopt,
       "invalid length 2, expected struct SignInAnswers with 3 elements at line 1 column 9"},
      {"{\"email\":\"a\",\"code\":\"1\"}\n{\"email\":\"a\",\"code\":\"1\"}", std::nullopt,
       "trailing characters at line 2 column 1"},
      {R"({"email":"a","code":"1"} {})", std::nullopt, "trailing characters at line 1 column 26"},
      {"{\"email\":\"caf\xe9\",\"code\":\"1\"}", std::nullopt,
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : kCases) {
    auto r = sign_in_answers_from(c.input);
    if (c.read) {
      ASSERT_TRUE(r) << c.input << ": " << r.error().message();
      EXPECT_EQ(*r, *c.read) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error().message(), c.error) << c.input;
    }
  }
}

TEST(HandoverInput, Readings) {
  auto empty = handover_from("{}\n");
  ASSERT_TRUE(empty) << empty.error().message();
  // No field of a handover is required, whereas the sign-in answers insist on `email` and `code`.
  EXPECT_EQ(*empty, Handover{});

  auto full = handover_from(R"({"words":"abandon ability","computer":"c-1","session":"s"})");
  ASSERT_TRUE(full) << full.error().message();
  // The members stand in the order session, computer, words, the reverse of the input, so a field
  // bound to the wrong key would show.
  EXPECT_EQ(*full, (Handover{"s", "c-1", "abandon ability"}));

  struct Refusal {
    const char* input;
    const char* error;
  };
  // The array form must have all three elements, even though the object form may leave every key
  // out.
  const Refusal kRefusals[] = {
      {R"({"session":"s","key":null})",
       "unknown field `key`, expected one of `session`, `computer`, `words` at line 1 column 20"},
      {R"([null,null])",
       "invalid length 2, expected struct Handover with 3 elements at line 1 column 11"},
      {R"({"words":["abandon"]})", "invalid type: sequence, expected a string at line 1 column 9"},
  };
  for (const Refusal& c : kRefusals) {
    auto r = handover_from(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().message(), c.error) << c.input;
  }
}

// The readers take the whole of their input from a descriptor, as the front
// end gets it on standard input.
TEST(HandoverInput, FromADescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string text = R"({"session":"s"})" "\n";
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The few bytes fit in the pipe's buffer, so the write does not wait for a reader. Closing this
  // end is what gives the reader its end of input; left open, a read to the end would block
  // forever.
  close(fds[1]);
  auto r = read_handover(fds[0]);
  close(fds[0]);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->session, "s");

  ASSERT_EQ(pipe(fds), 0);
  // The byte 0xff occurs nowhere in UTF-8.
  ASSERT_EQ(write(fds[1], "\xff", 1), 1);
  close(fds[1]);
  auto bad = read_sign_in_answers(fds[0]);
  close(fds[0]);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace ferrolune::records
