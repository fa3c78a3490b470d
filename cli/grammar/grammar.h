// The grammar of the `ferrolune` command line, declared once as data.
//
// Every command, nested command and argument is one entry of the tree that
// `command()` returns; parsing (parse.h), help and usage (help.h) and the
// reading into the `Cli` record (cli.h) are all derived from it, so a command
// or option exists in exactly one place. Only long options exist; `-h`,
// `--help`, `-V`, `--version` and the `help` command belong to the parser.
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

  const ArgDecl* find_option(std::string_view long_name) const;
  const ArgDecl* find_arg(std::string_view id) const;
  // By name or alias, hidden ones included.
  const CommandDecl* find_subcommand(std::string_view name) const;
  std::vector<const ArgDecl*> positionals() const;
  bool has_positionals() const { return !positionals().empty(); }
  // The parser's own `help` command, which has no record variant.
  bool is_help_command() const { return name == kHelpCommand && variant.empty(); }
};

// The whole grammar, built afresh on each call: the root "ferrolune" with its
// 35 commands in declaration order, which is also the order of help listings.
CommandDecl command();

}  // namespace ferrolune::cli
