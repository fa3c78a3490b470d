/*
 * Parses the app's JSON into a typed record, from text or from a descriptor read to its end; both
 * ways share one UTF-8 check and one parser.
 */
#include "core/records/frontend_input.h"

#include "base/utf8.h"
#include "platform/read_file.h"

namespace ferrolune::records {
namespace {

template <class T>
Result<T> from_input(std::string_view input) {
  if (!utf8::valid(input)) return fail("stream did not contain valid UTF-8");
  return json::deserialize_json<T>(input);
}

template <class T>
Result<T> read_input(int fd) {
  // The whole input is gathered before the check, so a character split between two reads isn't
  // mistaken for bad UTF-8.
  Bytes bytes = FL_TRY(platform::read_to_end(fd, platform::kNoCap, "standard input"));
  return from_input<T>(as_text(bytes));
}

}  // namespace

Result<SignInAnswers> sign_in_answers_from(std::string_view input) {
  return from_input<SignInAnswers>(input);
}
Result<Handover> handover_from(std::string_view input) { return from_input<Handover>(input); }

Result<SignInAnswers> read_sign_in_answers(int fd) { return read_input<SignInAnswers>(fd); }
Result<Handover> read_handover(int fd) { return read_input<Handover>(fd); }

}  // namespace ferrolune::records
