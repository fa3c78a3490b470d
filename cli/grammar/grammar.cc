/*
 * Builds the command tree as plain values. Small makers each fill one declaration, and the
 * wrappers take a declaration by value and give back the changed one, so calls can be nested. The
 * root maker then takes the finished commands and adds the help entries below it. Lookups go
 * through declarations in order and return pointers into the tree, which hold only while it stays
 * in place and unchanged.
 */
#include "cli/grammar/grammar.h"

namespace ferrolune::cli {

ArgDecl option(std::string id, ValueType type, Occurs occurs, std::string help,
               std::string default_text) {
  ArgDecl a;
  a.id = std::move(id);
  a.type = type;
  a.occurs = occurs;
  a.help = std::move(help);
  a.default_text = std::move(default_text);
  return a;
}

ArgDecl flag(std::string id, std::string help) {
  return option(std::move(id), ValueType::Flag, Occurs::Optional, std::move(help));
}

ArgDecl positional(std::string id, ValueType type, Occurs occurs, std::string help) {
  ArgDecl a = option(std::move(id), type, occurs, std::move(help));
  a.positional = true;
  return a;
}

ArgDecl conflicting(ArgDecl arg, std::vector<std::string> with) {
  // Replaces any conflicts set before, so one call has to name them all.
  arg.conflicts = std::move(with);
  return arg;
}

CommandDecl declare(std::string name, std::string variant, std::string about,
                    std::vector<ArgDecl> args) {
  CommandDecl c;
  c.name = std::move(name);
  c.variant = std::move(variant);
  c.about = std::move(about);
  c.args = std::move(args);
  return c;
}

CommandDecl hidden(CommandDecl c) {
  c.hidden = true;
  return c;
}

ArgDecl json_flag() {
  return flag("json", "Print the answer as JSON, for scripts and other programs");
}

ArgDecl json_at_terminal_flag() {
  return flag("json",
              "Print the answer as JSON, for a program to read through a pipe. A person still "
              "runs the command at a terminal: a script with no terminal is refused, so that "
              "nothing else running as you can read what's in your backup");
}

ArgDecl cloud_option(Occurs occurs) {
  return option("cloud", kText, occurs, "The address of the hosted service");
}

std::vector<ArgDecl> backup_place(std::string cloud_help, std::string local_help,
                                  std::string s3_help) {
  // Each of the three pairs is listed once, on the earlier argument: `cloud` names both others,
  // `local` names `s3_config`, and `s3_config` names none.
  return {
      conflicting(option("cloud", kText, kOptional, std::move(cloud_help)),
                  {"local", "s3_config"}),
      conflicting(option("local", kPath, kOptional, std::move(local_help)), {"s3_config"}),
      option("s3_config", kPath, kOptional, std::move(s3_help)),
  };
}

namespace {

// The parser's own `help` command, last among the commands of every command
// that has some. It has no record variant: it never reaches a handler.
void add_help_commands(CommandDecl& c) {
  if (c.subcommands.empty()) return;
  // Goes down before adding this level's entry, so the loop never runs over a vector that is
  // growing. A command without subcommands is left as it is and gets no help entry.
  for (CommandDecl& sub : c.subcommands) add_help_commands(sub);
  c.subcommands.push_back(declare(std::string(kHelpCommand), "",
                                  "Print this message or the help of the given subcommand(s)",
                                  {positional("command", kText, kRepeatable,
                                              "Print help for the subcommand(s)")}));
}

}  // namespace

std::string ArgDecl::long_name() const {
  // The one id whose option is spelled differently; its value name still comes from the id, so
  // usage shows `--for <MINUTES>`.
  if (id == "minutes") return "--for";
  std::string name = "--" + id;
  for (char& c : name) c = c == '_' ? '-' : c;
  return name;
}

std::string ArgDecl::value_name() const {
  std::string name = id;
  // Changes only a to z, whatever the locale; digits and underscores stay.
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return name;
}

std::string ArgDecl::usage_form() const {
  if (positional) return "<" + value_name() + ">";
  if (!takes_value()) return long_name();
  return long_name() + " <" + value_name() + ">";
}

const ArgDecl* CommandDecl::find_option(std::string_view long_name) const {
  for (const ArgDecl& a : args) {
    // The name is compared with its leading dashes, so `--json` matches and `json` doesn't.
    // Positionals are passed over, since their ids would otherwise answer to an option's spelling.
    if (!a.positional && a.long_name() == long_name) return &a;
  }
  return nullptr;
}

const CommandDecl* CommandDecl::find_subcommand(std::string_view wanted) const {
  for (const CommandDecl& c : subcommands) {
    // Without the test for an empty alias, an empty `wanted` would match the first command that
    // has no alias.
    if (c.name == wanted || (!c.alias.empty() && c.alias == wanted)) return &c;
  }
  return nullptr;
}

std::vector<const ArgDecl*> CommandDecl::positionals() const {
  std::vector<const ArgDecl*> out;
  for (const ArgDecl& a : args) {
    if (a.positional) out.push_back(&a);
  }
  return out;
}

CommandDecl root_command(std::vector<CommandDecl> commands) {
  CommandDecl root = declare(std::string(kName), "Cli", std::string(kAbout));
  root.subcommand_required = true;
  root.subcommands = std::move(commands);
  // Comes after the commands are in place, as one added later would have no help entry; a second
  // call on the same tree would add every entry twice.
  add_help_commands(root);
  return root;
}

}  // namespace ferrolune::cli
