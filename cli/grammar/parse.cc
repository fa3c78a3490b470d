/*
 * Walks the arguments from left to right and produces either the matched values or an Exit that
 * says how the process ends. Parser::level handles one command and calls itself for a nested one,
 * so each level fills its own Matches, chained through sub. Within a level, an option still
 * waiting for its value is held in pending, which dashed() sets and the next plain word clears.
 * Once the words run out, check() judges what was given, and defaults are added after that.
 * Throughout, an empty optional means "carry on" and a filled one ends the parse.
 */
#include "cli/grammar/parse.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/utf8.h"
#include "cli/console/shown.h"
#include "cli/grammar/suggest.h"
#include "update/build_origin.h"

namespace ferrolune::cli {
namespace {

std::variant<Value, BadValue> invalid(std::string reason) {
  return BadValue{.why = BadValue::Why::Invalid, .reason = std::move(reason)};
}

// Decimal digits with one optional "+", within 64 bits.
std::variant<Value, BadValue> read_unsigned(std::string_view text) {
  if (text.empty()) return invalid("cannot parse integer from empty string");
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  // Catches a lone "+", and also "-1", since no minus sign is accepted.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return invalid("invalid digit found in string");
  }
  auto n = decimal::parse_u64(text);
  // The characters are already known to be digits, so a failure here is put down to size:
  // 18446744073709551616 is one past the largest value.
  if (!n) return invalid("number too large to fit in target type");
  return Value(*n);
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The standard decimal notation: an optional sign, digits with an optional
// point (at least one digit), an optional exponent; or inf, infinity, nan
// in any letter case.
bool real_notation(std::string_view t) {
  // Removes one sign at most; a second one, as in "+-1", then fails as a non-digit.
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  const std::string lower = ascii::lowered(t);
  // These words count as notation even though no share can be one of them; "-inf" passes here and
  // is refused by the range test in read_share, with the reason that fits.
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  size_t i = 0, digits = 0;
  while (i < t.size() && digit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && digit(t[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so ".5" and "5." pass while "." and
  // "e5" do not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < t.size() && digit(t[i])) ++i, ++exponent;
    // An exponent mark needs digits after it: "1e" and "1e+" are refused.
    if (exponent == 0) return false;
  }
  // The whole text must be used up. This rejects "0.5x", and also "0x1", which strtod by itself
  // would read as hexadecimal.
  return i == t.size();
}

// A share of something: a number in the notation above, from 0 to 1. Not a
// number, infinity or a share past either end would be read as some other
// share (or none) without a word, so each is a mistake of the typist.
std::variant<Value, BadValue> read_share(std::string_view text) {
  if (text.empty()) return invalid("cannot parse float from empty string");
  if (!real_notation(text)) return invalid("invalid float literal");
  // strtod reads the same notation; out of range it gives infinity or zero,
  // which is what the notation means.
  std::string copy(text);
  double share = std::strtod(copy.c_str(), nullptr);
  // Written as a negated "inside the range" so that nan, for which both comparisons are false, is
  // refused as well. A value too small to represent, such as "1e-999", becomes 0 and passes.
  if (!(share >= 0.0 && share <= 1.0)) return invalid("not a number from 0 to 1");
  return Value(share);
}

std::optional<std::string> suggestion(std::string_view typed, const std::vector<std::string>& names) {
  auto best = closest(typed, names);
  return best ? std::optional<std::string>(*best) : std::nullopt;
}

// Holds nothing but the styles. The progress of a parse lives in Matches and in the locals of
// level(), which is what lets level() recurse without one command disturbing another.
class Parser {
 public:
  explicit Parser(const Styles& styles) : styles_(styles) {}

  std::optional<Exit> level(const CommandDecl& cmd, std::string path,
                            std::span<const std::string> args, Matches& m);

 private:
  // Handles a word that begins with "-". When the option's value has to come from the next word,
  // `pending` is set and nothing is recorded yet.
  std::optional<Exit> dashed(const CommandDecl& cmd, Matches& m, const std::string& a,
                             const ArgDecl*& pending);
  std::optional<Exit> value_of(const CommandDecl& cmd, Matches& m, const ArgDecl& arg,
                               std::string_view raw);
  std::optional<Exit> help_for(const CommandDecl& cmd, std::string path,
                               std::span<const std::string> names);
  std::optional<Exit> check(const CommandDecl& cmd, Matches& m, bool nothing_given);
  std::optional<Exit> check_conflicts(const CommandDecl& cmd, Matches& m);
  void fill_defaults(Matches& m);

  // The flag picks stream, style and status together, so styled text goes to the stream its style
  // was decided for. No words are filled in, even for status 2.
  Exit help(const CommandDecl& cmd, const std::string& path, bool mistake) const {
    if (mistake) return {kUsageStatus, false, help_text(cmd, path, styles_.err), {}, false};
    return {0, true, help_text(cmd, path, styles_.out), {}, false};
  }
  Exit mistake(std::string message, std::optional<std::string> tip,
               std::optional<std::string> usage) const {
    return mistake_exit(styles_.err, message, tip, usage);
  }
  std::string usage(const CommandDecl& cmd, const Matches& m) const {
    return short_usage(cmd, m.path, styles_.err);
  }
  Exit unexpected(const CommandDecl& cmd, const Matches& m, std::string_view typed,
                  std::optional<std::string> tip) const {
    return mistake("unexpected argument '" + err().value(shown(typed)) + "' found", std::move(tip),
                   usage(cmd, m));
  }
  const Style& err() const { return styles_.err; }
  // Declarations are told apart by address, so the grammar must stay in place while a Matches
  // refers to it. The returned pointer goes stale once something is appended to m.given.
  Matches::Given* given(Matches& m, const ArgDecl& arg) const {
    for (auto& g : m.given) {
      if (g.arg == &arg) return &g;
    }
    return nullptr;
  }

  Styles styles_;
};

// Reads the value before recording it, so a refused text leaves no entry behind. Used for
// positionals as well as options, which is why the messages use usage_form().
std::optional<Exit> Parser::value_of(const CommandDecl& cmd, Matches& m, const ArgDecl& arg,
                                     std::string_view raw) {
  auto read = read_value(arg.type, raw);
  if (auto* bad = std::get_if<BadValue>(&read)) {
    std::string name = err().literal(arg.usage_form());
    switch (bad->why) {
      case BadValue::Why::NotUtf8:
        return mistake("invalid UTF-8 was detected in one or more arguments", std::nullopt,
                       usage(cmd, m));
      case BadValue::Why::Empty:
        return mistake("a value is required for '" + name + "' but none was supplied",
                       std::nullopt, std::nullopt);
      case BadValue::Why::Invalid: {
        // A refused selector quotes the text it refused: show that escaped too.
        std::string reason = arg.type == ValueType::Selector
                                 ? restore::not_a_snapshot(shown(raw)).message()
                                 : bad->reason;
        return mistake("invalid value '" + err().value(shown(raw)) + "' for '" + name + "': " +
                           reason,
                       std::nullopt, std::nullopt);
      }
    }
  }
  // Repeated values gather under one entry: "--source a --source b" gives one Given with two
  // values, placed where the first one appeared.
  Matches::Given* g = given(m, arg);
  if (g == nullptr) g = &m.given.emplace_back(Matches::Given{&arg, {}});
  g->values.push_back(std::move(std::get<Value>(read)));
  return std::nullopt;
}

// The order of the tests decides which mistake is reported. Help and version come first and so win
// even over an option waiting for its value; an unknown option is reported before that missing
// value, and a repeated option after it.
std::optional<Exit> Parser::dashed(const CommandDecl& cmd, Matches& m, const std::string& a,
                                   const ArgDecl*& pending) {
  const bool root = cmd.variant == "Cli";
  size_t eq = a.find('=');
  // Only long options are cut at "=", so "--help=x" still asks for help while "-h=x" is an
  // unexpected argument. Without "=", eq is npos and the whole word is kept.
  std::string name = a.starts_with("--") ? a.substr(0, eq) : a;
  if (name == "--help" || name == "-h") return help(cmd, m.path, false);
  if (root && (name == "--version" || name == "-V")) {
    // What it was built from beside the version, so that two builds of one
    // version can be told apart.
    return Exit{0, true,
                std::string(kName) + " " +
                    update::version_with_origin(kVersion, update::build_origin()) + "\n",
                {}, false};
  }
  const ArgDecl* opt = a.starts_with("--") ? cmd.find_option(name) : nullptr;
  if (opt == nullptr) {
    std::optional<std::string> tip;
    if (a.starts_with("--")) {
      // The parser's own options are not in cmd.args and must be added by hand to be suggested.
      // --version joins at the root alone, where it is accepted.
      std::vector<std::string> names{"--help"};
      if (root) names.push_back("--version");
      for (const ArgDecl& o : cmd.args) {
        if (!o.positional) names.push_back(o.long_name());
      }
      if (auto near = suggestion(name, names)) {
        tip = "a similar argument exists: '" + err().good(*near) + "'";
      }
      return unexpected(cmd, m, name, tip);
    }
    // A word like "-5" may have been meant as a value; the tip "-- -5" is offered just where the
    // command has positionals to receive it.
    if (cmd.has_positionals()) {
      tip = "to pass '" + err().value(shown(a)) + "' as a value, use '" +
            err().good("-- " + shown(a)) + "'";
    }
    return unexpected(cmd, m, a, tip);
  }
  if (pending != nullptr) {
    return mistake("a value is required for '" + err().literal(pending->usage_form()) +
                       "' but none was supplied",
                   std::nullopt, std::nullopt);
  }
  Matches::Given* before = given(m, *opt);
  if (before != nullptr && opt->occurs != Occurs::Repeatable) {
    std::string form = err().literal(opt->usage_form());
    return mistake("the argument '" + form + "' cannot be used multiple times", std::nullopt,
                   usage(cmd, m));
  }
  if (!opt->takes_value()) {
    // Tests for the "=" and not for text after it, so "--flag=" is refused too.
    if (eq != std::string::npos) {
      return mistake("unexpected value '" + err().value(shown(a.substr(eq + 1))) + "' for '" +
                         err().literal(opt->usage_form()) + "' found; no more were expected",
                     std::nullopt, usage(cmd, m));
    }
    m.given.push_back({opt, {Value(true)}});
    return std::nullopt;
  }
  // The cut is at the first "=", so "--at=a=b" passes on "a=b". "--at=" passes on an empty text,
  // and the option's type decides whether that is acceptable.
  if (eq != std::string::npos) return value_of(cmd, m, *opt, std::string_view(a).substr(eq + 1));
  pending = opt;
  return std::nullopt;
}

// Follows the words after the help command down the tree, so "help network block" ends at the
// block command. No values are read or checked on the way.
std::optional<Exit> Parser::help_for(const CommandDecl& cmd, std::string path,
                                     std::span<const std::string> names) {
  const CommandDecl* at = &cmd;
  for (const std::string& name : names) {
    if (name == "--help" || name == "-h") {
      // Asking for help among these words shows the page of the help command itself, whatever
      // names came before. level() gets here only after finding that command among the subcommands
      // of cmd.
      return help(*cmd.find_subcommand(kHelpCommand), path + " " + std::string(kHelpCommand),
                  false);
    }
    const CommandDecl* sub = at->find_subcommand(name);
    if (sub == nullptr) {
      return mistake("unrecognized subcommand '" + err().value(shown(name)) + "'", std::nullopt,
                     short_usage(*at, path, err()));
    }
    at = sub;
    // Adds the declared name, so an alias typed by the person appears as the full command name in
    // the usage line.
    path += " " + sub->name;
  }
  return help(*at, path, false);
}

// Runs over what was given, in that order, and reports the first argument that clashes, together
// with everything it clashes with.
std::optional<Exit> Parser::check_conflicts(const CommandDecl& cmd, Matches& m) {
  for (const auto& g : m.given) {
    std::vector<const ArgDecl*> against;
    for (const auto& other : m.given) {
      if (other.arg == g.arg) continue;
      // A conflict declared on either side is enough. If just --b declares --a, "--a --b" still
      // fails, and the message names --a first because it was given first.
      bool declared = std::ranges::find(g.arg->conflicts, other.arg->id) != g.arg->conflicts.end() ||
                      std::ranges::find(other.arg->conflicts, g.arg->id) != other.arg->conflicts.end();
      if (declared) against.push_back(other.arg);
    }
    if (against.empty()) continue;
    std::string message = "the argument '" + err().literal(g.arg->usage_form()) + "' cannot be used with";
    if (against.size() == 1) {
      message += " '" + err().literal(against[0]->usage_form()) + "'";
    } else {
      message += ":";
      for (const ArgDecl* a : against) message += "\n  " + err().literal(a->usage_form());
    }
    return mistake(message, std::nullopt, usage(cmd, m));
  }
  return std::nullopt;
}

// Conflicts are judged before missing arguments, so a person is not told to add something to a
// line that already contradicts itself.
std::optional<Exit> Parser::check(const CommandDecl& cmd, Matches& m, bool nothing_given) {
  if (auto e = check_conflicts(cmd, m)) return e;
  std::vector<const ArgDecl*> missing;
  for (const ArgDecl& a : cmd.args) {
    // Missing options are listed first and positionals second, the same order in which short_usage
    // shows required ones.
    if (!a.positional && a.occurs == Occurs::Required && given(m, a) == nullptr) missing.push_back(&a);
  }
  for (const ArgDecl* a : cmd.positionals()) {
    if (a->occurs == Occurs::Required && given(m, *a) == nullptr) missing.push_back(a);
  }
  if (!missing.empty()) {
    std::string message = "the following required arguments were not provided:";
    for (const ArgDecl* a : missing) message += "\n  " + err().good(a->usage_form());
    return mistake(message, std::nullopt, usage(cmd, m));
  }
  if (cmd.subcommand_required && m.sub == nullptr) {
    // A bare command such as "ferrolune network" gets its full help page on standard error. If
    // this level had any words at all, a short mistake is given instead.
    if (nothing_given) return help(cmd, m.path, true);
    return mistake("a subcommand is required but one was not provided", std::nullopt,
                   usage(cmd, m));
  }
  return std::nullopt;
}

// Must run after check(): a default added earlier would count as given, hiding missing arguments
// and setting off conflicts.
void Parser::fill_defaults(Matches& m) {
  for (const ArgDecl& a : m.cmd->args) {
    if (a.default_text.empty() || given(m, a) != nullptr) continue;
    auto read = read_value(a.type, a.default_text);
    // The grammar's defaults are values of their types; a test holds them so.
    m.given.push_back({&a, {std::get<Value>(read)}});
  }
}

// Expects an empty `m` and fills it as it goes. After a returned Exit, `m` may be half filled and
// is not to be used.
std::optional<Exit> Parser::level(const CommandDecl& cmd, std::string path,
                                  std::span<const std::string> args, Matches& m) {
  // Set before the loop because mistakes found inside it build their usage line from m.path.
  m.cmd = &cmd;
  m.path = std::move(path);
  const auto positionals = cmd.positionals();
  size_t next_positional = 0;
  const ArgDecl* pending = nullptr;
  bool values_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is an ordinary value, and after "--" so is everything else.
    const bool is_dashed = !values_only && a.size() > 1 && a[0] == '-';
    if (is_dashed && a == "--") {
      if (pending != nullptr) break;  // reported below: the option got no value
      values_only = true;
      continue;
    }
    if (is_dashed) {
      // Called even while an option waits for its value, so a dashed word is never taken as that
      // value: "--at -5" fails, while "--at=-5" hands over "-5".
      if (auto e = dashed(cmd, m, a, pending)) return e;
      continue;
    }
    if (pending != nullptr) {
      if (auto e = value_of(cmd, m, *pending, a)) return e;
      pending = nullptr;
      continue;
    }
    // In a command with subcommands a plain word must name one of them, even after "--", so such a
    // command never fills positionals here.
    if (!cmd.subcommands.empty()) {
      const CommandDecl* sub = cmd.find_subcommand(a);
      if (sub == nullptr) {
        std::vector<std::string> names;
        for (const CommandDecl& c : cmd.subcommands) {
          // Hidden commands still work when typed, but a suggestion does not reveal them.
          if (!c.hidden) names.push_back(c.name);
        }
        std::optional<std::string> tip;
        if (auto near = suggestion(a, names)) {
          tip = "a similar subcommand exists: '" + err().good(*near) + "'";
        }
        return mistake("unrecognized subcommand '" + err().value(shown(a)) + "'", tip,
                       usage(cmd, m));
      }
      if (sub->is_help_command()) return help_for(cmd, m.path, args.subspan(i + 1));
      m.sub = std::make_unique<Matches>();
      // The nested level takes all remaining words, hence the break. Options of the outer command
      // must therefore come before the nested name. The outer check() runs after the inner one, so
      // a mistake inside the nested command is reported first.
      if (auto e = level(*sub, m.path + " " + sub->name, args.subspan(i + 1), *m.sub)) return e;
      break;
    }
    if (next_positional == positionals.size()) return unexpected(cmd, m, a, std::nullopt);
    const ArgDecl& target = *positionals[next_positional];
    if (auto e = value_of(cmd, m, target, a)) return e;
    // A repeatable positional keeps its place and takes all later plain words, so it has to be the
    // last one declared.
    if (target.occurs != Occurs::Repeatable) ++next_positional;
  }
  // Reached when the words end, or "--" appears, right after an option that needs a value.
  if (pending != nullptr) {
    return mistake("a value is required for '" + err().literal(pending->usage_form()) +
                       "' but none was supplied",
                   std::nullopt, std::nullopt);
  }
  if (auto e = check(cmd, m, args.empty())) return e;
  fill_defaults(m);
  return std::nullopt;
}

}  // namespace

// Shared by typed values and declared defaults, so both follow the same rules.
std::variant<Value, BadValue> read_value(ValueType type, std::string_view text) {
  // Paths are handled before the UTF-8 test because a file name may hold other bytes.
  if (type == ValueType::Path) {
    if (text.empty()) return BadValue{.why = BadValue::Why::Empty, .reason = {}};
    return Value(std::filesystem::path(std::string(text)));
  }
  if (type == ValueType::Flag) return Value(true);
  if (!utf8::valid(text)) return BadValue{.why = BadValue::Why::NotUtf8, .reason = {}};
  switch (type) {
    case ValueType::Text:
      return Value(std::string(text));
    case ValueType::U64:
    case ValueType::Count:
      return read_unsigned(text);
    case ValueType::Positive: {
      std::variant<Value, BadValue> read = read_unsigned(text);
      const Value* n = std::get_if<Value>(&read);
      // Only a successful zero is replaced, so "0" and "+0" get this reason while a malformed
      // number keeps its own.
      if (n != nullptr && std::get<uint64_t>(*n) == 0) return invalid("it must be 1 or more");
      return read;
    }
    case ValueType::Share:
      return read_share(text);
    case ValueType::Selector: {
      auto at = restore::At::from_str(text);
      if (!at) return invalid(at.error().message());
      return Value(*at);
    }
    default:
      return invalid("no such type");
  }
}

// Looks at this level alone, not at sub. Null means neither given nor defaulted; otherwise the
// pointer refers into `given` and lasts only while that is unchanged.
const std::vector<Value>* Matches::values(std::string_view id) const {
  for (const auto& g : given) {
    if (g.arg->id == id) return &g.values;
  }
  return nullptr;
}

std::string program_name(std::string_view arg0) {
  size_t slash = arg0.rfind('/');
  std::string_view last = slash == std::string_view::npos ? arg0 : arg0.substr(slash + 1);
  // An empty argument zero, or one ending in "/", leaves no last component and falls back to the
  // declared name.
  if (last.empty() || !utf8::valid(last)) return std::string(kName);
  // Whoever started the program chose this name: it reaches the terminal
  // visible, like anything typed.
  return shown(last);
}

Exit mistake_exit(const Style& style, std::string_view message,
                  const std::optional<std::string>& tip, const std::optional<std::string>& usage) {
  // The words are filled in for each mistake, whether or not JSON was asked for; json itself
  // starts as false.
  return {kUsageStatus, false, mistake_text(style, message, tip, usage),
          mistake_words(message, tip), false};
}

// A lighter walk than parse(), with no values read, so it can answer for a line that parse()
// refuses.
bool asks_for_json(const CommandDecl& root, std::span<const std::string> args) {
  const CommandDecl* at = &root;
  bool takes_json = false;
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (a.size() > 1 && a[0] == '-') {
      if (takes_json && (a == "--json" || a.starts_with("--json="))) return true;
      // Other dashed words are skipped without judging them, since an unknown option does not
      // change which command is being addressed.
      continue;
    }
    // A word where nested commands are named names one; elsewhere it is a
    // value, of an option or positional.
    if (at->subcommands.empty()) continue;
    at = at->find_subcommand(a);
    if (at == nullptr || at->is_help_command()) return false;
    // Set anew for each nested command, so just the innermost command named so far decides whether
    // --json belongs to it.
    takes_json = at->find_option("--json") != nullptr;
  }
  return false;
}

// The result points into `root`, which must outlive it.
std::variant<Matches, Exit> parse(const CommandDecl& root, std::string_view program,
                                  std::span<const std::string> args, const Styles& styles) {
  Parser parser(styles);
  Matches m;
  if (auto e = parser.level(root, std::string(program), args, m)) return std::move(*e);
  return m;
}

}  // namespace ferrolune::cli
