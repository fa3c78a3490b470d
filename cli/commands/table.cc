#include "cli/commands/table.h"

#include <functional>
#include <map>

namespace ferrolune::cli {
namespace {

std::unexpected<Error> gap(std::string message) { return fail(ConversionError{std::move(message)}); }

std::unexpected<Error> missing_subcommand() {
  return gap("a subcommand is required but one was not provided");
}

std::unexpected<Error> unrecognized(std::string_view name) {
  return gap(fmt::format("the subcommand '{}' wasn't recognized", name));
}

// The values of one command, read by id under the declared type.
class Reader {
 public:
  explicit Reader(const Matches& m) : m_(m) {}

  bool flag(std::string_view id) const { return first(id).has_value(); }
  template <class T>
  std::optional<T> optional(std::string_view id) const {
    auto v = first(id);
    return v ? std::optional<T>(std::get<T>(*v)) : std::nullopt;
  }
  template <class T>
  Result<T> required(std::string_view id) const {
    auto v = first(id);
    if (!v) return gap("the following required argument was not provided: " + std::string(id));
    return std::get<T>(*v);
  }
  std::vector<Path> paths(std::string_view id) const {
    std::vector<Path> out;
    if (const auto* values = m_.values(id)) {
      for (const Value& v : *values) out.push_back(std::get<Path>(v));
    }
    return out;
  }
  const Matches* sub() const { return m_.sub.get(); }

 private:
  std::optional<Value> first(std::string_view id) const {
    const auto* values = m_.values(id);
    if (values == nullptr || values->empty()) return std::nullopt;
    return values->front();
  }
  const Matches& m_;
};

using S = std::string;

Result<cmd::NetworkCommand> network_command(const Matches& m) {
  Reader r(m);
  if (m.cmd->name == "block") return cmd::Block{r.optional<S>("name")};
  if (m.cmd->name == "unblock") return cmd::Unblock{FL_TRY(r.required<S>("name"))};
  return unrecognized(m.cmd->name);
}

Result<cmd::DrivesCommand> drives_command(const Matches& m) {
  Reader r(m);
  if (m.cmd->name == "add") return cmd::Add{FL_TRY(r.required<S>("name"))};
  if (m.cmd->name == "skip") return cmd::Skip{FL_TRY(r.required<S>("name"))};
  return unrecognized(m.cmd->name);
}

bool drives_has_subcommand(std::string_view name) { return name == "add" || name == "skip"; }

Result<CliCommand> network(const Reader& r) {
  const Matches* sub = r.sub();
  if (sub == nullptr || (sub->cmd->name != "block" && sub->cmd->name != "unblock")) {
    return cmd::Network{};
  }
  return cmd::Network{FL_TRY(network_command(*sub))};
}

Result<CliCommand> drives(const Reader& r) {
  const Matches* sub = r.sub();
  if (sub == nullptr || !drives_has_subcommand(sub->cmd->name)) return cmd::Drives{};
  return cmd::Drives{FL_TRY(drives_command(*sub))};
}

Result<CliCommand> two_step(const Reader& r) {
  const Matches* sub = r.sub();
  if (sub == nullptr) return missing_subcommand();
  if (sub->cmd->name == "on") return cmd::TwoStep{cmd::On{}};
  if (sub->cmd->name == "off") return cmd::TwoStep{cmd::Off{}};
  return unrecognized(sub->cmd->name);
}

using Builder = std::function<Result<CliCommand>(const Reader&)>;

const std::map<std::string, Builder, std::less<>>& builders() {
  using namespace cmd;
  static const std::map<std::string, Builder, std::less<>> table = {
      {"init", [](const Reader& r) -> Result<CliCommand> {
         return Init{r.optional<S>("cloud"), r.optional<Path>("local"),
                     r.optional<Path>("s3_config"), r.paths("source"), r.flag("machine")};
       }},
      {"sign-in", [](const Reader& r) -> Result<CliCommand> {
         return SignIn{FL_TRY(r.required<S>("cloud"))};
       }},
      {"request-code", [](const Reader& r) -> Result<CliCommand> {
         return RequestCode{FL_TRY(r.required<S>("cloud")), r.optional<S>("email")};
       }},
      {"computers", [](const Reader& r) -> Result<CliCommand> {
         return Computers{FL_TRY(r.required<S>("cloud"))};
       }},
      {"recover", [](const Reader& r) -> Result<CliCommand> {
         return Recover{r.optional<S>("cloud"), r.optional<Path>("local"),
                        r.optional<Path>("s3_config"), r.flag("machine")};
       }},
      {"trust", [](const Reader&) -> Result<CliCommand> { return Trust{}; }},
      {"trust-clock", [](const Reader&) -> Result<CliCommand> { return TrustClock{}; }},
      {"confirm-words", [](const Reader& r) -> Result<CliCommand> {
         return ConfirmWords{r.flag("machine")};
       }},
      {"words", [](const Reader&) -> Result<CliCommand> { return Words{}; }},
      {"continue-as-this-mac",
       [](const Reader&) -> Result<CliCommand> { return ContinueAsThisMac{}; }},
      {"backup-now", [](const Reader& r) -> Result<CliCommand> {
         return Backup{r.flag("json"), r.flag("full")};
       }},
      {"quiet-hours", [](const Reader& r) -> Result<CliCommand> {
         return QuietHours{r.optional<S>("start"), r.optional<S>("end")};
       }},
      {"network", network},
      {"drives", drives},
      {"status", [](const Reader& r) -> Result<CliCommand> { return Status{r.flag("json")}; }},
      {"pause", [](const Reader& r) -> Result<CliCommand> {
         return Pause{r.optional<uint64_t>("minutes")};
       }},
      {"resume", [](const Reader&) -> Result<CliCommand> { return Resume{}; }},
      {"snapshots",
       [](const Reader& r) -> Result<CliCommand> { return Snapshots{r.flag("json")}; }},
      {"ls", [](const Reader& r) -> Result<CliCommand> {
         return Ls{FL_TRY(r.required<Path>("path")), r.optional<restore::At>("at")};
       }},
      {"versions", [](const Reader& r) -> Result<CliCommand> {
         return Versions{FL_TRY(r.required<Path>("path")), r.flag("json")};
       }},
      {"search", [](const Reader& r) -> Result<CliCommand> {
         return Search{FL_TRY(r.required<S>("name")), r.optional<restore::At>("at"),
                       r.optional<uint64_t>("limit"), r.flag("json")};
       }},
      {"restore", [](const Reader& r) -> Result<CliCommand> {
         auto path = r.optional<Path>("path");
         return Restore{std::move(path), FL_TRY(r.required<Path>("to")),
                        r.optional<restore::At>("at")};
       }},
      {"why", [](const Reader& r) -> Result<CliCommand> {
         return Why{FL_TRY(r.required<Path>("path"))};
       }},
      {"footprint",
       [](const Reader& r) -> Result<CliCommand> { return Footprint{r.flag("json")}; }},
      {"reclaim", [](const Reader&) -> Result<CliCommand> { return Reclaim{}; }},
      {"activity", [](const Reader& r) -> Result<CliCommand> {
         return Activity{FL_TRY(r.required<uint64_t>("days")),
                         FL_TRY(r.required<uint64_t>("limit")), r.flag("json")};
       }},
      {"access", [](const Reader&) -> Result<CliCommand> { return Access{}; }},
      {"doctor", [](const Reader& r) -> Result<CliCommand> {
         return Doctor{r.optional<Path>("to"), r.flag("json")};
       }},
      {"uninstall",
       [](const Reader& r) -> Result<CliCommand> { return Uninstall{r.flag("plan")}; }},
      {"check", [](const Reader& r) -> Result<CliCommand> {
         return Check{FL_TRY(r.required<double>("sample"))};
       }},
      {"prune", [](const Reader&) -> Result<CliCommand> { return Prune{}; }},
      {"two-step", two_step},
      {"daemon", [](const Reader&) -> Result<CliCommand> { return Daemon{}; }},
      {"health", [](const Reader&) -> Result<CliCommand> { return Health{}; }},
      {"refused-versions",
       [](const Reader&) -> Result<CliCommand> { return RefusedVersions{}; }},
  };
  return table;
}

}  // namespace

Result<CliCommand> command_from(const Matches& root) {
  const Matches* chosen = root.sub.get();
  if (chosen == nullptr) return missing_subcommand();
  const auto& table = builders();
  auto it = table.find(chosen->cmd->name);
  if (it == table.end()) return unrecognized(chosen->cmd->name);
  return it->second(Reader(*chosen));
}

Exit format_parse_error(const ConversionError& e, const Style& style) {
  // Rendered with the grammar as declared, so under the declared name.
  CommandDecl root = command();
  return {kUsageStatus, false,
          mistake_text(style, e.message, std::nullopt, short_usage(root, kName, {}, style))};
}

std::variant<Cli, Exit> parse_cli(std::span<const std::string> args, const Styles& styles) {
  const CommandDecl root = command();
  std::string program = program_name(args.empty() ? std::string_view() : args[0]);
  auto parsed = parse(root, program, args.empty() ? args : args.subspan(1), styles);
  if (auto* exit = std::get_if<Exit>(&parsed)) return std::move(*exit);
  auto chosen = command_from(std::get<Matches>(parsed));
  if (!chosen) {
    const ConversionError* gap = chosen.error().root_as<ConversionError>();
    return format_parse_error(gap ? *gap : ConversionError{chosen.error().message()}, styles.err);
  }
  return Cli{std::move(*chosen)};
}

}  // namespace ferrolune::cli
