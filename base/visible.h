// Text from outside the program (typed arguments, names saved in the backup
// or found on disk, error texts that quote them) as it may reach a
// terminal: visible characters only, one line.
//
// Printable characters pass as they are. Characters that steer the terminal
// or hide themselves (control characters, escape sequences, bidirectional
// overrides, zero-width and line-separator characters) are shown as
// \u{hex}, with \t, \n and \r for the common three; a byte that is not valid
// UTF-8 is shown as \xHH; a backslash is shown as \\ so that every escape in
// the output stands for one thing. A name holding an escape sequence then
// can't clear the screen or set the window title, and a name holding a line
// break can't pass for a line of its own.
//
// `unescaped` reads a shown text back, so that a name a person copies from
// the screen can be typed as it was shown. `short_path` keeps a long path
// to a line's length. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace ferrolune::visible {

inline constexpr std::string_view kCutMark = "...";
inline constexpr size_t kWhole = std::numeric_limits<size_t>::max();

// `text` escaped; after `most` characters or escapes the rest is cut and
// kCutMark marks the cut.
std::string escaped(std::string_view text, size_t most = kWhole);

// A path in a line for reading: a file deep in a person's folders can have
// one of thousands of bytes, which no one reads whole, while its start says
// where it is and its end which file it is. Up to `most` characters it is
// shown whole; longer, its first characters and its last, about two to
// three, with kMiddleMark between them, `most` characters in all. It is cut
// between characters, a byte that isn't UTF-8 counting as one, so what is
// kept reads as it did. Such a line can't be copied into a command; what
// names the path whole (the JSON forms, the log's hash) keeps it whole.
inline constexpr std::string_view kMiddleMark = "\u2026";  // "…"
inline constexpr size_t kPathShown = 100;
std::string short_path(std::string_view path, size_t most = kPathShown);
// `text` with each occurrence of `path` in it shortened as short_path does:
// an error's words name the path they failed on.
std::string with_short_path(std::string_view text, std::string_view path,
                            size_t most = kPathShown);

// The text that `escaped` (uncut) shows as `shown`: each escape read back
// as what it stands for. None when a backslash in `shown` starts no escape
// of those forms, since no shown text holds one.
std::optional<std::string> unescaped(std::string_view shown);

// What a typed text means when read as shown, for a lookup that found
// nothing by the text as typed: none when the text holds no escape (or one
// that stands for nothing), since then there is no other reading to try.
std::optional<std::string> other_reading(std::string_view typed);

}  // namespace ferrolune::visible
