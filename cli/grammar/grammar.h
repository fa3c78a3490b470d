// The grammar of the `ferrolune` command line, declared once as data.
//
// Every command, nested command and argument is one entry of a tree whose
// root `root_command` makes from the commands' own entries (each declared in
// its command's file, cli/commands/); parsing (parse.h), help and usage
// (help.h) and the reading into the command's record are all derived from
// it, so a command or option exists in exactly one place. Only long options
// exist; `-h`, `--help`, `-V`, `--version` and the `help` command belong to
// the parser.
//
// Pure data: thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrolune::cli {

inline constexpr std::string_view kName = "ferrolune";
inline constexpr std::string_view kVersion = "0.1.3";
inline constexpr std::string_view kAbout = "Calm, encrypted backup";

// What text an argument takes and what it reads as.
enum class ValueType {
  Flag,      // no value: true when given
  Text,      // valid UTF-8
  Path,      // any non-empty bytes
  U64,       // unsigned 64-bit integer
  Positive,  // unsigned 64-bit integer of 1 or more
  Count,     // unsigned machine word (64 bits here)
  Share,     // binary64 from 0 to 1
  Selector,  // a snapshot selector (restore::At)
};

enum class Occurs { Optional, Required, Repeatable };

// The name of the parser's own command for help on other commands.
inline constexpr std::string_view kHelpCommand = "help";

struct ArgDecl {
  std::string id;
  bool positional = false;
  ValueType type = ValueType::Flag;
  Occurs occurs = Occurs::Optional;
  std::string help;          // empty: shown without a description
  std::string default_text;  // empty: no default
  std::vector<std::string> conflicts;

  // "--s3-config"; the id with "_" written "-", except `minutes` (--for).
  std::string long_name() const;
  // "S3_CONFIG": the id in upper case.
  std::string value_name() const;
  // How errors and usage lines name it: "--cloud <CLOUD>", "--json", "<PATH>".
  std::string usage_form() const;
  bool takes_value() const { return type != ValueType::Flag; }
};

struct CommandDecl {
  std::string name;
  std::string variant;  // the record variant (and argument group) it reads into
  std::string about;
  std::string alias;  // a second, visible name; empty when none
  bool hidden = false;
  bool subcommand_required = false;
  std::vector<ArgDecl> args;
  std::vector<CommandDecl> subcommands;
  // A block of its own after the options (a heading line, then indented
  // lines); empty when none.
  std::string after_help;

  const ArgDecl* find_option(std::string_view long_name) const;
  // By name or alias, hidden ones included.
  const CommandDecl* find_subcommand(std::string_view name) const;
  std::vector<const ArgDecl*> positionals() const;
  bool has_positionals() const { return !positionals().empty(); }
  // The parser's own `help` command, which has no record variant.
  bool is_help_command() const { return name == kHelpCommand && variant.empty(); }
};

// The building blocks of a command's entry.
ArgDecl option(std::string id, ValueType type, Occurs occurs, std::string help = {},
               std::string default_text = {});
ArgDecl flag(std::string id, std::string help = {});
ArgDecl positional(std::string id, ValueType type, Occurs occurs, std::string help = {});
// `--json`, for scripts and other programs: the answer as JSON instead of
// lines for a person.
ArgDecl json_flag();
// The same for a command that shows what's in the backup, which only a
// person at a terminal may run: its JSON goes to a program through a pipe.
ArgDecl json_at_terminal_flag();
// `--cloud`, the address of the hosted service.
ArgDecl cloud_option(Occurs occurs);
// `arg`, which can't be given together with the arguments `with` (by id).
ArgDecl conflicting(ArgDecl arg, std::vector<std::string> with);
CommandDecl declare(std::string name, std::string variant, std::string about,
                    std::vector<ArgDecl> args = {});
CommandDecl hidden(CommandDecl c);

inline constexpr auto kOptional = Occurs::Optional;
inline constexpr auto kRequired = Occurs::Required;
inline constexpr auto kRepeatable = Occurs::Repeatable;
inline constexpr auto kText = ValueType::Text;
inline constexpr auto kPath = ValueType::Path;

// At most one place a backup lives: the hosted service, a folder, or S3.
// Every argument a person can give says what it is for.
std::vector<ArgDecl> backup_place(std::string cloud_help, std::string local_help,
                                  std::string s3_help);

// The root "ferrolune" over `commands` in the order given, which is also the
// order of help listings; the parser's own `help` command ends the commands
// of every command that has some.
CommandDecl root_command(std::vector<CommandDecl> commands);

}  // namespace ferrolune::cli
