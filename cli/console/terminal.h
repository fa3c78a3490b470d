// Questions at the terminal: ordinary answers (`prompt`), answers that must
// not show on the screen (`read_hidden_line`, `read_words`), and the terminal
// state around them.
//
// Questions go to standard error; answers come from standard input and are
// trimmed of Unicode white space. Standard input is read a byte at a time, so
// nothing beyond the answer's line is taken from it. At a terminal, input
// typed or pasted ahead of the next question is discarded (flush, 150 ms,
// flush), so it never answers that question.
//
// Echo: `echo_off` keeps the terminal's settings once per process, turns off
// echo (the newline that ends an answer still shows) and installs a handler
// that puts the settings back on SIGINT, SIGTERM and SIGHUP before the
// signal ends the process as it would have. `echo_on` undoes it.
//
// A `NoteOnStop` adds words to that handler while it lives, echo on or off:
// a person who stops at a question hears what stopping left and how to go
// on, instead of the process ending without a word.
//
// Main thread only; the saved settings are written once and only read by the
// signal handler, and so is the note.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrolune::main {

Result<std::string> prompt(std::string_view question);

// For a question answered otherwise than a go-ahead: says "Nothing was
// changed." on standard output and ends the process with status 1.
[[noreturn]] void nothing_changed();

// True when it changed the terminal (standard input is one).
bool echo_off();
void echo_on(bool changed);
void restore_terminal_on_interrupt(int signal);

// While it lives, SIGINT, SIGTERM and SIGHUP put the terminal back, write
// "\n", `note` and "\n" on standard error, and end the process as the
// signal would. One at a time.
class NoteOnStop {
 public:
  explicit NoteOnStop(std::string note);
  ~NoteOnStop();
  NoteOnStop(const NoteOnStop&) = delete;
  NoteOnStop& operator=(const NoteOnStop&) = delete;

 private:
  std::string note_;
};

Result<std::string> read_hidden_line(std::string_view question);

// Up to 24 words, on one line or several, ended early by an empty line or
// the end of input; joined by single spaces and not checked here.
Result<std::string> read_words();

// One line of standard input without its newline; empty at the end of input.
Result<std::string> read_input_line();

// Writes `text` on the controlling terminal when standard error isn't a
// terminal, so that a person who sent standard error elsewhere still sees
// it; nothing when standard error is a terminal or there is no controlling
// terminal at all. Best effort: a failed write is dropped.
void tell_terminal(std::string_view text);

}  // namespace ferrolune::main
