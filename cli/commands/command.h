// What a command file is made of. Each command is one record type in
// `cli::cmd`, in a file of its own named as the command is typed, with:
//   static CommandDecl decl();               its grammar entry (grammar.h)
//   static Result<X> read(const Reader& r);  its arguments out of the parse
//   bool app_only() const;                   whether only the app may run it
//   Result<void> run(const Gate& gate) const;  the work; a command without it
//                                              doesn't compile
// and one row in the table (table.h), from which the grammar's root, the
// parsed command and the dispatch derive.
//
// The reading checks again what the grammar already demands (a chosen
// command, its required values); a gap is a `ConversionError`, shown with
// the root usage line. Values; thread-safe.
#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/grammar/grammar.h"
#include "cli/grammar/parse.h"

namespace ferrolune::cli {

using Path = std::filesystem::path;

// The app-only gate (console/gate.h), run before an app-only command; a
// command may run it itself when it is needed only in some cases.
using Gate = std::function<Result<void>()>;

// A gap between what the parser accepted and what the record needs.
struct ConversionError {
  std::string message;
  std::string text() const { return message; }
  std::string debug() const { return message; }
};

std::unexpected<Error> missing_subcommand();
std::unexpected<Error> unrecognized(std::string_view name);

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
    if (!v) return missing(id);
    return std::get<T>(*v);
  }
  std::vector<Path> paths(std::string_view id) const;
  // The nested command chosen, if any.
  const Matches* sub() const { return m_.sub.get(); }

 private:
  std::optional<Value> first(std::string_view id) const;
  static std::unexpected<Error> missing(std::string_view id);
  const Matches& m_;
};

// What the table asks of every command type.
template <class C>
concept Command = requires(const C& c, const Reader& r) {
  { C::decl() } -> std::same_as<CommandDecl>;
  { C::read(r) } -> std::same_as<Result<C>>;
  { c.app_only() } -> std::same_as<bool>;
};

// A command whose work is built in this version.
template <class C>
concept Runs = requires(const C& c, const Gate& gate) {
  { c.run(gate) } -> std::same_as<Result<void>>;
};

}  // namespace ferrolune::cli
