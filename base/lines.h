// Splitting a text into lines: the one rule every reader of line-based files
// (the seen-segments list, notes of names and ids, the former-computers
// note) follows, so that they cannot drift apart.
//
// Lines end at "\n". One "\r" right before that "\n", or at the very end of
// the text, is dropped with it. This program writes its lines with "\n"
// alone and never puts a "\r" in a name or an id, so no file it stored reads
// differently under this rule; but a note that a person edits on a system
// that ends lines with "\r\n" reads the same as before the edit, and a last
// line reads the same whether its line end was kept, left out, or cut short
// after the "\r". Any other "\r" (a lone one inside a line, or the first of
// two) stays part of the line: lone "\r" line ends belong to systems long
// gone, and taking one for a line end could split a name in two.
//
// A text that ends with "\n" has no empty line after it, and an empty text
// has no lines; an empty line inside the text is kept, as readers may give
// it a meaning. Pure functions; thread-safe.
#pragma once

#include <string_view>
#include <vector>

namespace ferrolune::lines {

// The lines of `text`, each without its line end. They point into `text`.
std::vector<std::string_view> split(std::string_view text);

}  // namespace ferrolune::lines
