#include "cli/commands/table.h"

#include <optional>
#include <type_traits>
#include <utility>

namespace ferrolune::cli {
namespace {

// Calls `f` with each command type of the table, in its order.
template <class F>
void each_command(F&& f) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (f(std::type_identity<std::variant_alternative_t<I, CliCommand>>{}), ...);
  }(std::make_index_sequence<std::variant_size_v<CliCommand>>{});
}

template <class... C>
constexpr bool all_commands(std::variant<C...>*) {
  return (Command<C> && ...);
}
static_assert(all_commands(static_cast<CliCommand*>(nullptr)),
              "every row of the table is a command: decl, read and app_only");

}  // namespace

CommandDecl command() {
  std::vector<CommandDecl> commands;
  each_command([&]<class C>(std::type_identity<C>) { commands.push_back(C::decl()); });
  return root_command(std::move(commands));
}

Result<CliCommand> command_from(const Matches& root) {
  const Matches* chosen = root.sub.get();
  if (chosen == nullptr) return missing_subcommand();
  std::optional<Result<CliCommand>> read;
  each_command([&]<class C>(std::type_identity<C>) {
    if (read || C::decl().name != chosen->cmd->name) return;
    Result<C> record = C::read(Reader(*chosen));
    read = record ? Result<CliCommand>(std::move(*record)) : Result<CliCommand>(fail(record.error()));
  });
  if (!read) return unrecognized(chosen->cmd->name);
  return std::move(*read);
}

Exit format_parse_error(const ConversionError& e, const Style& style) {
  // Rendered with the grammar as declared, so under the declared name.
  CommandDecl root = command();
  return mistake_exit(style, e.message, std::nullopt, short_usage(root, kName, style));
}

std::variant<Cli, Exit> parse_cli(std::span<const std::string> args, const Styles& styles) {
  const CommandDecl root = command();
  std::string program = program_name(args.empty() ? std::string_view() : args[0]);
  const std::span<const std::string> given = args.empty() ? args : args.subspan(1);
  // A mistake is also given as JSON to a program that asked for JSON.
  auto ended = [&](Exit exit) {
    exit.json = !exit.words.empty() && asks_for_json(root, given);
    return exit;
  };
  auto parsed = parse(root, program, given, styles);
  if (auto* exit = std::get_if<Exit>(&parsed)) return ended(std::move(*exit));
  const Matches& matched = std::get<Matches>(parsed);
  auto chosen = command_from(matched);
  if (!chosen) {
    const ConversionError* gap = chosen.error().root_as<ConversionError>();
    return ended(
        format_parse_error(gap ? *gap : ConversionError{chosen.error().message()}, styles.err));
  }
  // Read from what was typed, so that every command with the flag counts.
  return Cli{std::move(*chosen), Reader(*matched.sub).flag("json")};
}

bool app_only(const CliCommand& command) {
  return std::visit([](const auto& c) { return c.app_only(); }, command);
}

Result<void> run_command(const Cli& cli, const Gate& gate) {
  if (app_only(cli.command)) FL_CHECK(gate());
  return std::visit(
      [&]<class C>(const C& c) -> Result<void> {
        // A command in the table with no work would be shown as something
        // people can type; the build refuses it instead.
        static_assert(Runs<C>, "every command in the table does its work");
        return c.run(gate);
      },
      cli.command);
}

}  // namespace ferrolune::cli
