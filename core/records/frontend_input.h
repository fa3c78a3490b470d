// What the desktop app hands the front end on standard input, as one JSON
// object: the answers to the account service's sign-in (SignInAnswers), and
// the session, computer and 24 words for set-up, recovery and the computer
// listing (Handover).
//
// Both records are only read, never written, and refuse keys they do not
// know ("unknown field `{}`, expected one of ..."), so a misspelt key from
// the app fails loudly instead of being dropped. Input that is not UTF-8
// fails before any JSON is read. Every Handover key is optional here; the
// command that reads it refuses what it lacks. Plain values; the readers
// keep no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/json/json_record.h"

namespace ferrolune::records {

struct SignInAnswers {
  std::string email;
  std::string code;                   // sent by the account service to `email`
  std::optional<std::string> second;  // the authenticator code, for two-step sign-in
  bool operator==(const SignInAnswers&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<SignInAnswers>("SignInAnswers",
                                 field("email", &SignInAnswers::email, required),
                                 field("code", &SignInAnswers::code, required),
                                 field("second", &SignInAnswers::second, none))
        .refuse_unknown();
  }
};

struct Handover {
  std::optional<std::string> session;   // the account session from sign-in
  std::optional<std::string> computer;  // which of the account's computers to continue
  std::optional<std::string> words;     // the 24 words of the backup key
  bool operator==(const Handover&) const = default;
  static constexpr auto json_form() {
    using namespace json;
    return record<Handover>("Handover", field("session", &Handover::session, none),
                            field("computer", &Handover::computer, none),
                            field("words", &Handover::words, none))
        .refuse_unknown();
  }
};

// The record from input bytes: "stream did not contain valid UTF-8" when they
// are not UTF-8, otherwise the JSON reader's errors.
Result<SignInAnswers> sign_in_answers_from(std::string_view input);
Result<Handover> handover_from(std::string_view input);

// The same, reading `fd` (standard input) to its end first.
Result<SignInAnswers> read_sign_in_answers(int fd);
Result<Handover> read_handover(int fd);

}  // namespace ferrolune::records
