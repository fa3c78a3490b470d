// Help, usage and the text of command-line mistakes, rendered from the
// grammar (grammar.h).
//
// A help text is the command's about line, its usage line and the blocks
// "Arguments:", "Commands:" and "Options:", each entry's help starting two
// columns after the block's longest entry, then the command's own closing
// block when it has one (its first line styled as a heading). The full usage line (help) shows
// "[OPTIONS]" for any optional option, which its "Options:" block lists; the
// short one (mistakes) names each option itself. Where the stream
// takes styling, names are bold, headings bold and underlined, and a
// mistake's parts coloured; otherwise the text is plain. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar/grammar.h"

namespace ferrolune::cli {

class Style {
 public:
  explicit Style(bool on = false) : on_(on) {}
  // Whether text for this descriptor is styled: a terminal, unless NO_COLOR
  // is set or TERM is "dumb".
  static Style for_descriptor(int fd);

  std::string error(std::string_view s) const { return wrap("\x1b[1m\x1b[31m", s); }
  std::string value(std::string_view s) const { return wrap("\x1b[33m", s); }
  std::string good(std::string_view s) const { return wrap("\x1b[32m", s); }
  std::string literal(std::string_view s) const { return wrap("\x1b[1m", s); }
  std::string heading(std::string_view s) const { return wrap("\x1b[1m\x1b[4m", s); }

 private:
  std::string wrap(std::string_view codes, std::string_view s) const;
  bool on_;
};

// `path` is the command's path as typed: the program name, then the command
// names down to this one ("ferrolune network block").
std::string help_text(const CommandDecl& cmd, std::string_view path, const Style& style);
std::string full_usage(const CommandDecl& cmd, std::string_view path, const Style& style);
// The line a mistake shows: every option in declaration order, a required
// one as it is typed ("--to <TO>"), any other in brackets ("[--at <AT>]",
// "[--source <SOURCE>]..." when it may be given again), then the
// positional values in their order, and "<COMMAND>" where a nested command
// is required. So a person who left something out sees all there is to give.
std::string short_usage(const CommandDecl& cmd, std::string_view path, const Style& style);

// A mistake: "error: " and the message (already styled), then the tip, the
// usage line and the pointer to --help, each after an empty line.
std::string mistake_text(const Style& style, std::string_view message,
                         const std::optional<std::string>& tip,
                         const std::optional<std::string>& usage);
// The same mistake's words on one line and unstyled, for a program: the
// message, its lines joined by a blank, and the tip after "; ".
std::string mistake_words(std::string_view message, const std::optional<std::string>& tip);

}  // namespace ferrolune::cli
