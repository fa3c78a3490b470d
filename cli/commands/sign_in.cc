#include "cli/commands/sign_in.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/decimal.h"
#include "cli/commands/place.h"
#include "cli/commands/two_step.h"
#include "cli/console/console.h"
#include "cli/console/output.h"
#include "cli/console/terminal.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/records/frontend_input.h"
#include "core/state/loader.h"
#include "core/store/cloud_service.h"

namespace ferrolune::main {

using cli::print;

namespace {

using store::cloud::DeviceInfo;
using store::cloud::SecondStepNeeded;
using store::cloud::Session;

constexpr std::string_view kSecondQuestion =
    "Enter the 6 digits from your authenticator app, or a recovery code: ";

void print_json(const json::Value& value) { print(json::write_compact(value) + "\n"); }

Result<json::Value> computers_value(const std::vector<DeviceInfo>& list) {
  json::Value out = json::Value::array();
  for (const DeviceInfo& d : list) out.push_back(FL_TRY(json::serialize_value(d)));
  return out;
}

}  // namespace

Result<void> sign_in(std::string_view api) {
  records::SignInAnswers answers = FL_TRY(records::read_sign_in_answers(0));
  std::optional<std::string_view> second;
  if (answers.second) second = *answers.second;
  store::cloud::SignIn result =
      FL_TRY(Session::verify(api, answers.email, answers.code, second));
  if (auto* session = std::get_if<Session>(&result)) {
    json::Value out = json::Value::object();
    out["session"] = session->token();
    out["computers"] = nullptr;
    // A failed listing costs only the list: the app can ask again.
    if (auto list = session->devices()) {
      out["computers"] = FL_TRY(computers_value(*list));
    }
    print_json(out);
    return {};
  }
  if (answers.second) {
    return fail("that code wasn't accepted. Try the next one from your authenticator app");
  }
  print_json(json::Value{{"second_step", true}});
  return {};
}

Result<void> computers(std::string_view api) {
  records::Handover handover = FL_TRY(read_handover());
  Session session = FL_TRY(resume_session(api, handover));
  std::vector<DeviceInfo> list = FL_TRY(session.devices());
  print_json(json::Value{{"computers", FL_TRY(computers_value(list))}});
  return {};
}

Result<void> request_code(std::string_view api, const std::optional<std::string>& email) {
  std::string address = email ? *email : FL_TRY(prompt(""));
  return store::cloud::request_code(api, address);
}

Result<Session> sign_in_interactively(std::string_view api) {
  std::string email = FL_TRY(prompt("Email: "));
  FL_CHECK(store::cloud::request_code(api, email));
  std::string code = FL_TRY(prompt("We sent you a code. Enter it: "));
  store::cloud::SignIn first = FL_TRY(Session::verify(api, email, code, std::nullopt));
  if (auto* session = std::get_if<Session>(&first)) return std::move(*session);
  std::string second = FL_TRY(prompt(kSecondQuestion));
  if (second.empty()) {
    return fail(
        "this account has two-step sign-in on, and that step was left empty. Sign in from "
        "Terminal with `ferrolune recover --cloud {}`, which asks for it",
        api);
  }
  store::cloud::SignIn again =
      FL_TRY(Session::verify(api, email, code, std::string_view(second)));
  if (auto* session = std::get_if<Session>(&again)) return std::move(*session);
  return fail("that second step wasn't accepted. Sign in again");
}

Result<size_t> chosen_number(std::string_view answer, size_t count) {
  auto number = decimal::parse_u64(answer);
  if (!number) return fail("enter a number");
  if (*number == 0 || *number > count) return fail("that's not on the list");
  return static_cast<size_t>(*number);
}

Result<DeviceInfo> pick_computer(const std::vector<DeviceInfo>& list,
                                 const std::optional<std::string>& wanted, bool machine) {
  if (machine && wanted) {
    for (const DeviceInfo& d : list) {
      if (d.id == *wanted) return d;
    }
    return fail("that computer isn't on this account");
  }
  if (list.empty()) return fail("this account has no backups yet");
  if (list.size() == 1) return list.front();
  if (machine) return fail("this account has more than one computer, so say which");
  for (size_t i = 0; i < list.size(); ++i) {
    const DeviceInfo& d = list[i];
    std::string line = fmt::format("  {}. {}, {}, last seen {}\n", i + 1, d.name,
                                   format_size(d.stored_bytes),
                                   ago(d.last_seen < 0 ? 0 : static_cast<uint64_t>(d.last_seen)));
    std::fputs(line.c_str(), stderr);
  }
  std::string answer = FL_TRY(prompt("Which computer? "));
  size_t number = FL_TRY(chosen_number(answer, list.size()));
  return list[number - 1];
}

Result<DeviceInfo> choose_computer(const Session& session, const std::optional<std::string>& wanted,
                                   bool machine) {
  std::vector<DeviceInfo> list = FL_TRY(session.devices());
  return pick_computer(list, wanted, machine);
}

Result<void> two_step(const cli::cmd::TwoStepCommand& choice) {
  config::Config settings = FL_TRY(config::load_unchecked());
  const auto* cloud = std::get_if<config::CloudStore>(&settings.store);
  if (!cloud) {
    return fail("this backup doesn't use a Ferrolune account, so there's nothing to sign in to");
  }
  Session session = FL_TRY(sign_in_interactively(cloud->api));
  if (std::holds_alternative<cli::cmd::Off>(choice)) {
    std::string code = FL_TRY(prompt(kSecondQuestion));
    FL_CHECK(session.end_second_step(code));
    print("Two-step sign-in is off.\n");
    return {};
  }
  auto [secret, link] = FL_TRY(session.start_second_step());
  print(fmt::format(
      "Add this to your authenticator app:\n\n  {}\n\nOr open this link on your phone:\n\n  {}\n\n",
      secret, link));
  std::string code = FL_TRY(prompt("Enter the 6 digits it shows: "));
  std::vector<std::string> codes = FL_TRY(session.confirm_second_step(code));
  print(
      "Two-step sign-in is on. Keep these recovery codes somewhere safe. Each works once, if "
      "you lose your phone, and they won't be shown again:\n\n");
  for (const std::string& c : codes) print(fmt::format("  {}\n", c));
  print("\nThis protects your account. Your backup is protected by your 24 words either way.\n");
  return {};
}

}  // namespace ferrolune::main
