// Parsing process arguments with the grammar (grammar.h).
//
// `parse` walks the arguments once: long options (also "--name=value"), the
// parser's own -h/--help, -V/--version (root only) and `help` command, "--"
// before values that begin with "-", nested commands and positional values.
// Every value is read under its declared type as it is met, so the first
// mistake on the line is the one reported; then conflicts, then missing
// required arguments. Defaults fill what was not given.
//
// The result is the values that were given, or how the process ends instead:
// help or version on standard output with status 0, help on standard error
// with status 2 (nothing given where a command is needed), or a mistake on
// standard error with status 2 (and, for a program that asked for JSON, its
// words). Text typed by a person is shown back escaped and cut (shown.h).
// Pure apart from deciding styling; thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "cli/grammar/grammar.h"
#include "cli/grammar/help.h"
#include "core/restore/at.h"

namespace ferrolune::cli {

inline constexpr int kUsageStatus = 2;

using Value = std::variant<bool, std::string, std::filesystem::path, uint64_t, double, restore::At>;

// Why a text is not a value of its type.
struct BadValue {
  enum class Why { NotUtf8, Empty, Invalid };
  Why why = Why::Invalid;
  std::string reason;  // for Invalid
};

// Reads `text` as a value of `type`; numbers fail with the reasons people
// know from other tools ("invalid digit found in string").
std::variant<Value, BadValue> read_value(ValueType type, std::string_view text);

struct Matches {
  const CommandDecl* cmd = nullptr;
  std::string path;  // "ferrolune network block"
  struct Given {
    const ArgDecl* arg;
    std::vector<Value> values;
  };
  std::vector<Given> given;  // in the order first given, then defaults
  std::unique_ptr<Matches> sub;

  const std::vector<Value>* values(std::string_view id) const;
};

// How the process ends instead of running a command.
struct Exit {
  int status = 0;
  bool to_stdout = false;
  std::string text;
  // A mistake's words on one line, unstyled, for a program that reads them
  // as JSON; empty for help and the version.
  std::string words;
  // The command line asked its command for JSON (asks_for_json): the
  // mistake's words go to standard output as JSON too.
  bool json = false;
};

// A mistake: its text (mistake_text) on standard error, status 2.
Exit mistake_exit(const Style& style, std::string_view message,
                  const std::optional<std::string>& tip, const std::optional<std::string>& usage);

// Whether `args` (without argument zero) give a command that takes --json
// its --json, right or wrong ("--json=yes" too): a program that asked for
// the answer as JSON reads a mistake there as well. An unknown command
// takes nothing, "--json" before it is none of its own, and after "--" it
// is a value.
bool asks_for_json(const CommandDecl& root, std::span<const std::string> args);

struct Styles {
  Style out;
  Style err;
};

// The program name that usage lines show: the last component of argument
// zero when that is valid UTF-8 (shown escaped, shown.h), else the declared
// name.
std::string program_name(std::string_view arg0);

// `args` without argument zero.
std::variant<Matches, Exit> parse(const CommandDecl& root, std::string_view program,
                                  std::span<const std::string> args, const Styles& styles);

}  // namespace ferrolune::cli
