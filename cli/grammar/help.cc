/*
 * Turns command declarations into terminal text: usage lines, whole help pages, and mistakes
 * worded for people or for programs. A help page is built in two steps: the entry functions lay
 * out each row twice, plain and styled, and block() aligns the rows by their plain length. Whether
 * text is styled is settled when a Style is made, and that Style is then passed down, so one code
 * path serves both terminals and pipes. mistake_words goes the opposite way and strips the styling
 * from a finished message.
 */
#include "cli/grammar/help.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/lines.h"

namespace ferrolune::cli {
namespace {

struct Entry {
  std::string plain;   // for measuring
  std::string styled;  // for printing
  std::string help;
};

// Rows are padded by the plain form because the styled one also holds escape bytes that take no
// room on screen. Both forms must therefore show the same characters, or the help column goes
// crooked.
std::string block(const Style& style, std::string_view heading, const std::vector<Entry>& entries) {
  size_t width = 0;
  for (const Entry& e : entries) width = std::max(width, e.plain.size());
  std::string out = style.heading(heading) + "\n";
  for (const Entry& e : entries) {
    out += e.styled;
    // The subtraction cannot wrap, since width is the largest plain size. With a longest entry of
    // 20, "  -h, --help" (12) gets 20 + 2 - 12 = 10 blanks. An entry without help gets no trailing
    // blanks.
    if (!e.help.empty()) out += std::string(width + 2 - e.plain.size(), ' ') + e.help;
    out += "\n";
  }
  return out;
}

// "<NAME>", "[PATH]", "[COMMAND]...".
std::string positional_form(const ArgDecl& a) {
  std::string name = a.value_name();
  // A repeatable value falls on the bracket side, so it reads as optional: "[NAME]...".
  std::string form = a.occurs == Occurs::Required ? "<" + name + ">" : "[" + name + "]";
  if (a.occurs == Occurs::Repeatable) form += "...";
  return form;
}

std::string option_form(const ArgDecl& a, const Style& style) {
  std::string out = style.literal(a.long_name());
  if (a.takes_value()) out += " <" + a.value_name() + ">";
  return out;
}

std::vector<Entry> argument_entries(const CommandDecl& cmd) {
  std::vector<Entry> out;
  for (const ArgDecl* a : cmd.positionals()) {
    std::string form = "  " + positional_form(*a);
    out.push_back({form, form, a->help});
  }
  return out;
}

std::vector<Entry> command_entries(const CommandDecl& cmd, const Style& style) {
  std::vector<Entry> out;
  for (const CommandDecl& c : cmd.subcommands) {
    if (c.hidden) continue;
    std::string help = c.about;
    if (!c.alias.empty()) help += " [alias: " + c.alias + "]";
    // Two blanks stand outside the styling in both forms, so bold covers the name alone.
    out.push_back({"  " + c.name, "  " + style.literal(c.name), help});
  }
  return out;
}

std::vector<Entry> option_entries(const CommandDecl& cmd, bool root, const Style& style) {
  std::vector<Entry> out;
  for (const ArgDecl& a : cmd.args) {
    if (a.positional) continue;
    std::string help = a.help;
    if (!a.default_text.empty()) help += " [default: " + a.default_text + "]";
    // Six blanks are the width of "  -h, ", which puts long names without a short form directly
    // under "--help". Style(false) yields the measuring copy from the same function, so the two
    // forms cannot drift apart.
    out.push_back({"      " + option_form(a, Style(false)), "      " + option_form(a, style), help});
  }
  // The help command's own page lists its declared options but not -h.
  if (cmd.is_help_command()) return out;
  out.push_back({"  -h, --help", "  " + style.literal("-h") + ", " + style.literal("--help"),
                 "Print help"});
  if (root) {
    out.push_back({"  -V, --version",
                   "  " + style.literal("-V") + ", " + style.literal("--version"),
                   "Print version"});
  }
  return out;
}

// The first line is the block's heading.
std::string after_help_block(std::string_view text, const Style& style) {
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return style.heading(text) + "\n";
  // The rest begins at the line break itself, so none is added here; a text of several lines ends
  // exactly as declared.
  return style.heading(text.substr(0, end)) + std::string(text.substr(end));
}

// `text` without the styling Style adds. Nothing else in a mistake holds an
// escape character: what the person typed is shown escaped.
std::string unstyled(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t escape = text.find("\x1b[", at);
    // With no escape left, npos as the length takes the whole remainder, and the loop then stops.
    out.append(text.substr(at, escape == std::string_view::npos ? escape : escape - at));
    if (escape == std::string_view::npos) break;
    const size_t end = text.find('m', escape);
    // Skips through the closing "m": "\x1b[1m--to\x1b[0m" becomes "--to". A sequence that never
    // closes drops everything after it.
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  return out;
}

}  // namespace

Style Style::for_descriptor(int fd) {
  if (::isatty(fd) != 1) return Style(false);
  // Being set is enough, even to an empty value.
  if (std::getenv("NO_COLOR") != nullptr) return Style(false);
  const char* term = std::getenv("TERM");
  // An unset TERM still allows styling.
  return Style(term == nullptr || std::strcmp(term, "dumb") != 0);
}

std::string Style::wrap(std::string_view codes, std::string_view s) const {
  if (!on_) return std::string(s);
  // The reset ends all attributes at once, so text wrapped inside other styled text would also end
  // the outer style. Callers join styled pieces side by side.
  return std::string(codes) + std::string(s) + "\x1b[0m";
}

std::string full_usage(const CommandDecl& cmd, std::string_view path, const Style& style) {
  std::string out = style.literal(path);
  // One optional option is enough for "[OPTIONS]". Required ones do not count, as the loop below
  // spells them out, and neither do -h and -V, which option_entries adds on its own.
  bool optional_option = std::ranges::any_of(
      cmd.args, [](const ArgDecl& a) { return !a.positional && a.occurs != Occurs::Required; });
  if (optional_option) out += " [OPTIONS]";
  for (const ArgDecl& a : cmd.args) {
    if (!a.positional && a.occurs == Occurs::Required) out += " " + option_form(a, style);
  }
  for (const ArgDecl* a : cmd.positionals()) out += " " + positional_form(*a);
  if (!cmd.subcommands.empty()) out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string short_usage(const CommandDecl& cmd, std::string_view path, const Style& style) {
  std::string out = style.literal(path);
  for (const ArgDecl& a : cmd.args) {
    if (a.positional) continue;
    if (a.occurs == Occurs::Required) {
      out += " " + option_form(a, style);
    } else {
      out += " [" + option_form(a, style) + "]" + (a.occurs == Occurs::Repeatable ? "..." : "");
    }
  }
  for (const ArgDecl* a : cmd.positionals()) out += " " + positional_form(*a);
  if (cmd.subcommand_required) out += " <COMMAND>";
  return out;
}

std::string help_text(const CommandDecl& cmd, std::string_view path, const Style& style) {
  std::string out = cmd.about + "\n\n" + style.heading("Usage:") + " " +
                    full_usage(cmd, path, style) + "\n";
  // The root command is recognised by its variant, as in the parser, so the page offers -V just
  // where the parser accepts it.
  bool root = cmd.variant == "Cli";
  auto arguments = argument_entries(cmd);
  if (!arguments.empty()) out += "\n" + block(style, "Arguments:", arguments);
  auto commands = command_entries(cmd, style);
  if (!commands.empty()) out += "\n" + block(style, "Commands:", commands);
  auto options = option_entries(cmd, root, style);
  if (!options.empty()) out += "\n" + block(style, "Options:", options);
  if (!cmd.after_help.empty()) out += "\n" + after_help_block(cmd.after_help, style);
  return out;
}

std::string mistake_text(const Style& style, std::string_view message,
                         const std::optional<std::string>& tip,
                         const std::optional<std::string>& usage) {
  std::string out = style.error("error:") + " " + std::string(message) + "\n";
  if (tip) out += "\n  " + style.good("tip:") + " " + *tip + "\n";
  if (usage) out += "\n" + style.heading("Usage:") + " " + *usage + "\n";
  out += "\nFor more information, try '" + style.literal("--help") + "'.\n";
  return out;
}

std::string mistake_words(std::string_view message, const std::optional<std::string>& tip) {
  const std::string plain = unstyled(message);
  std::string out;
  for (std::string_view line : lines::split(plain)) {
    const size_t text = line.find_first_not_of(' ');
    // Blank lines vanish, and the indent of listed items goes too: "missing:\n  --to <TO>" becomes
    // "missing: --to <TO>".
    if (text == std::string_view::npos) continue;
    out += (out.empty() ? "" : " ") + std::string(line.substr(text));
  }
  if (tip) out += "; " + unstyled(*tip);
  return out;
}

}  // namespace ferrolune::cli
